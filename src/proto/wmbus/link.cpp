#include "proto/wmbus/link.hpp"

#include <algorithm>
#include <optional>

#include "proto/wmbus/crc.hpp"

namespace korvane::wmbus {
namespace {

constexpr size_t kFirstBlockA = 10;  // L C M M A A A A A A
constexpr size_t kBlockA = 16;
constexpr size_t kFirstBlockB = 10;       // B: its first block as in A, but one CRC covers more
constexpr size_t kSecondBlockEndB = 126;  // a long format B frame has a CRC at bytes 126-127
constexpr size_t kCRCSize = 2;

bool crcAt(std::span<const uint8_t> block, std::span<const uint8_t> crc) {
  const uint16_t c = crc16(block);
  return crc[0] == (c >> 8) && crc[1] == (c & 0xFF);
}

void appendCRC(std::vector<uint8_t>& out, std::span<const uint8_t> block) {
  const uint16_t c = crc16(block);
  out.push_back(static_cast<uint8_t>(c >> 8));
  out.push_back(static_cast<uint8_t>(c & 0xFF));
}

// Format A: L counts the data bytes alone; every block carries its CRC.
size_t sizeWithCRCsA(size_t l) {
  const size_t rest = l + 1 > kFirstBlockA ? l + 1 - kFirstBlockA : 0;
  return l + 1 + kCRCSize * (1 + (rest + kBlockA - 1) / kBlockA);
}

// nullopt when the size is not format A's for this L; an error for a bad CRC.
std::optional<Result<LinkFrame>> tryFormatA(std::span<const uint8_t> bytes) {
  const size_t l = bytes[0];
  if (l + 1 < kFirstBlockA || bytes.size() != sizeWithCRCsA(l)) return std::nullopt;
  LinkFrame f{.Format = FrameFormat::A, .Telegram = {}};
  f.Telegram.reserve(l + 1);
  size_t pos = 0;
  for (size_t block = 0, want = kFirstBlockA; pos < bytes.size(); ++block, want = kBlockA) {
    const size_t n = std::min(want, bytes.size() - pos - kCRCSize);
    const auto data = bytes.subspan(pos, n);
    if (!crcAt(data, bytes.subspan(pos + n, kCRCSize))) {
      return Result<LinkFrame>(fail(errorf("link CRC mismatch in block {}", block + 1)));
    }
    f.Telegram.insert(f.Telegram.end(), data.begin(), data.end());
    pos += n + kCRCSize;
  }
  return Result<LinkFrame>(std::move(f));
}

// Format B: L counts everything after it, CRCs too; one CRC at the end, and
// one at bytes 126-127 of a longer frame. nullopt when the CRCs do not check.
std::optional<LinkFrame> tryFormatB(std::span<const uint8_t> bytes) {
  const size_t total = bytes.size();
  if (total < kFirstBlockB + kCRCSize) return std::nullopt;
  LinkFrame f{.Format = FrameFormat::B, .Telegram = {}};
  if (total <= kSecondBlockEndB + kCRCSize) {
    const auto data = bytes.first(total - kCRCSize);
    if (!crcAt(data, bytes.last(kCRCSize))) return std::nullopt;
    f.Telegram.assign(data.begin(), data.end());
  } else {
    const auto first = bytes.first(kSecondBlockEndB);
    const auto second =
        bytes.subspan(kSecondBlockEndB + kCRCSize, total - kSecondBlockEndB - 2 * kCRCSize);
    if (!crcAt(first, bytes.subspan(kSecondBlockEndB, kCRCSize)) ||
        !crcAt(second, bytes.last(kCRCSize))) {
      return std::nullopt;
    }
    f.Telegram.assign(first.begin(), first.end());
    f.Telegram.insert(f.Telegram.end(), second.begin(), second.end());
  }
  f.Telegram[0] = static_cast<uint8_t>(f.Telegram.size() - 1);
  return f;
}

}  // namespace

std::string_view formatName(FrameFormat f) {
  switch (f) {
    case FrameFormat::A:
      return "A";
    case FrameFormat::B:
      return "B";
    case FrameFormat::Unknown:
      break;
  }
  return "";
}

Result<LinkFrame> readLinkFrame(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return fail(errorf("telegram is empty"));
  const size_t l = bytes[0];
  if (auto a = tryFormatA(bytes)) return std::move(*a);
  if (bytes.size() == l + 1) {
    // Format B and a telegram without CRCs have the same length; a format B
    // frame is one whose CRCs check.
    if (auto b = tryFormatB(bytes)) return std::move(*b);
    if (bytes.size() < kMinTelegram) {
      return fail(errorf("telegram too short ({} bytes, need {})", bytes.size(), kMinTelegram));
    }
    return LinkFrame{.Format = FrameFormat::Unknown, .Telegram = {bytes.begin(), bytes.end()}};
  }
  return fail(errorf("telegram L={} does not fit its {} bytes", l, bytes.size()));
}

std::vector<uint8_t> withLinkCRCs(std::span<const uint8_t> telegram, FrameFormat format) {
  std::vector<uint8_t> out;
  if (format == FrameFormat::A) {
    for (size_t pos = 0, want = kFirstBlockA; pos < telegram.size(); want = kBlockA) {
      const auto block = telegram.subspan(pos, std::min(want, telegram.size() - pos));
      out.insert(out.end(), block.begin(), block.end());
      appendCRC(out, block);
      pos += block.size();
    }
    return out;
  }
  // Format B: L counts the CRCs, so it is set before they are computed.
  const size_t crcs = telegram.size() + kCRCSize > kSecondBlockEndB + kCRCSize ? 2 : 1;
  out.assign(telegram.begin(), telegram.end());
  out[0] = static_cast<uint8_t>(telegram.size() - 1 + crcs * kCRCSize);
  if (crcs == 1) {
    appendCRC(out, out);
    return out;
  }
  std::vector<uint8_t> split(out.begin(), out.begin() + kSecondBlockEndB);
  appendCRC(split, std::span<const uint8_t>(out).first(kSecondBlockEndB));
  const auto second = std::span<const uint8_t>(out).subspan(kSecondBlockEndB);
  split.insert(split.end(), second.begin(), second.end());
  appendCRC(split, second);
  return split;
}

}  // namespace korvane::wmbus
