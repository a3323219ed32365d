#include "proto/wmbus/framers.hpp"

#include "proto/wmbus/link.hpp"

namespace korvane::wmbus {
namespace {

constexpr size_t kHCIHeader = 4;  // A5, control, message id, length

uint8_t xorOf(std::span<const uint8_t> bytes) {
  uint8_t x = 0;
  for (uint8_t b : bytes) x ^= b;
  return x;
}

void dropFront(std::vector<uint8_t>& buf, size_t n) {
  buf.erase(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
}

}  // namespace

uint16_t crcCCITT(std::span<const uint8_t> data) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 1) != 0 ? static_cast<uint16_t>(crc >> 1 ^ 0x8408)
                           : static_cast<uint16_t>(crc >> 1);
    }
  }
  return static_cast<uint16_t>(~crc);
}

std::vector<uint8_t> im871aFrame(uint8_t endpoint, uint8_t id, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out = {kIM871AStart, static_cast<uint8_t>(kIM871AFlagCRC | endpoint), id,
                              static_cast<uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  const uint16_t crc = crcCCITT(std::span<const uint8_t>(out).subspan(1));
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
  out.push_back(static_cast<uint8_t>(crc >> 8));
  return out;
}

size_t IM871AFramer::frameSize(size_t at) const {
  const uint8_t control = buf_[at + 1];
  return kHCIHeader + buf_[at + 3] + ((control & kIM871AFlagTimestamp) != 0 ? 4 : 0) +
         ((control & kIM871AFlagRSSI) != 0 ? 1 : 0) + ((control & kIM871AFlagCRC) != 0 ? 2 : 0);
}

bool IM871AFramer::checkedFrameAt(size_t at) const {
  if (buf_.size() - at < kHCIHeader || buf_[at] != kIM871AStart ||
      (buf_[at + 1] & kIM871AFlagCRC) == 0) {
    return false;
  }
  const size_t total = frameSize(at);
  if (buf_.size() - at < total) return false;
  const std::span<const uint8_t> frame(buf_.data() + at, total);
  const auto got = static_cast<uint16_t>(frame[total - 2] | frame[total - 1] << 8);
  return crcCCITT(frame.subspan(1, total - 3)) == got;
}

void IM871AFramer::dropNoise(size_t n) {
  if (!inNoise_) ++rejected_;
  inNoise_ = true;
  dropFront(buf_, n);
}

std::optional<HCIMessage> IM871AFramer::next() {
  for (;;) {
    size_t skip = 0;
    while (skip < buf_.size() && buf_[skip] != kIM871AStart) ++skip;
    if (skip > 0) dropNoise(skip);
    if (buf_.size() < kHCIHeader) return std::nullopt;
    const uint8_t control = buf_[1];
    const bool checked = (control & kIM871AFlagCRC) != 0;
    const size_t total = frameSize(0);
    // A frame whose CRC does not check, one without a CRC from a stick that
    // sends them, or a start byte with a whole checked frame inside its
    // length is noise.
    if (!checked && crcMode_) {
      dropNoise(1);
      continue;
    }
    bool later = false;
    for (size_t at = 1; at < std::min(total, buf_.size()) && !later; ++at)
      later = checkedFrameAt(at);
    if (later || (buf_.size() >= total && checked && !checkedFrameAt(0))) {
      dropNoise(1);
      continue;
    }
    if (buf_.size() < total) return std::nullopt;
    const std::span<const uint8_t> frame(buf_.data(), total);
    HCIMessage m;
    m.Endpoint = control & 0x0F;
    m.ID = frame[2];
    const size_t length = frame[3];
    m.Payload.assign(frame.begin() + kHCIHeader,
                     frame.begin() + static_cast<ptrdiff_t>(kHCIHeader + length));
    size_t at = kHCIHeader + length;
    if ((control & kIM871AFlagTimestamp) != 0) {
      m.Timestamp = static_cast<uint32_t>(frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16 |
                                          static_cast<uint32_t>(frame[at + 3]) << 24);
      at += 4;
    }
    if ((control & kIM871AFlagRSSI) != 0) m.RSSI = frame[at];
    if (checked) crcMode_ = true;
    dropFront(buf_, total);
    inNoise_ = false;
    return m;
  }
}

std::vector<uint8_t> ambFrame(uint8_t command, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out = {kAMBStart, command, static_cast<uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(xorOf(out));
  return out;
}

int ambRSSI(uint8_t raw) {
  return static_cast<int8_t>(raw) / 2 - 74;
}

std::optional<AMBMessage> AMBFramer::next() {
  for (;;) {
    if (buf_.empty()) return std::nullopt;
    if (buf_[0] == kAMBStart) {
      if (buf_.size() < 3) return std::nullopt;
      const size_t total = 3 + size_t{buf_[2]} + 1;
      if (buf_.size() < total) return std::nullopt;
      // A telegram's own L must fit its frame (the telegram, then the RSSI
      // byte): the XOR checksum alone lets one spliced frame in 256 through.
      const bool telegram = buf_[1] == kAMBTelegram;
      if (!commandFrameAt(0) || (telegram && (buf_[2] < 2 || buf_[3] + 2 != buf_[2]))) {
        dropNoise(1);
        continue;
      }
      // A stick that hands telegrams over in command frames sends no raw ones.
      if (telegram) commandMode_ = true;
      AMBMessage m{.Command = buf_[1],
                   .Payload = {buf_.begin() + 3, buf_.begin() + static_cast<ptrdiff_t>(total - 1)},
                   .RSSI = {}};
      dropFront(buf_, total);
      inNoise_ = false;
      return m;
    }
    // A raw telegram: L, its L bytes (C first), the RSSI byte. Raw bytes
    // carry no checksum, so an L too small for a link header, a C field no
    // meter sends, a whole command frame inside, or any byte outside a
    // command frame of a stick in command mode are noise.
    const size_t l = buf_[0];
    if (commandMode_ || l + 1 < kMinTelegram || (buf_.size() > 1 && !meterCField(buf_[1]))) {
      dropNoise(1);
      continue;
    }
    const size_t total = 1 + l + 1;
    const auto [inside, at] = commandFrameInside(total);
    if (inside == Inside::Frame) {
      dropNoise(at);
      continue;
    }
    if (inside == Inside::Wait || buf_.size() < total) return std::nullopt;
    AMBMessage m{.Command = {},
                 .Payload = {buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(1 + l)},
                 .RSSI = buf_[total - 1]};
    dropFront(buf_, total);
    inNoise_ = false;
    return m;
  }
}

void AMBFramer::dropNoise(size_t n) {
  if (!inNoise_) ++rejected_;
  inNoise_ = true;
  dropFront(buf_, n);
}

bool AMBFramer::commandFrameAt(size_t at) const {
  if (buf_.size() - at < 4 || buf_[at] != kAMBStart) return false;
  const size_t total = 3 + size_t{buf_[at + 2]} + 1;
  if (buf_.size() - at < total) return false;
  const std::span<const uint8_t> frame(buf_.data() + at, total);
  return xorOf(frame.first(total - 1)) == frame[total - 1];
}

std::pair<AMBFramer::Inside, size_t> AMBFramer::commandFrameInside(size_t end) const {
  for (size_t at = 1; at < std::min(end, buf_.size()); ++at) {
    if (buf_[at] != kAMBStart) continue;
    if (buf_.size() - at < 3) return {Inside::Wait, at};
    const uint8_t command = buf_[at + 1];
    if (command != kAMBTelegram && command != (kAMBSetMode | kAMBResponse)) continue;
    if (buf_.size() - at < 3 + size_t{buf_[at + 2]} + 1) return {Inside::Wait, at};
    if (commandFrameAt(at)) return {Inside::Frame, at};
  }
  return {Inside::None, 0};
}

bool meterCField(uint8_t c) {
  switch (c) {
    case 0x44:  // SND-NR, the periodic telegram
    case 0x46:  // SND-IR, installation
    case 0x47:  // ACC-NR
    case 0x48:  // ACC-DMD
    case 0x08:  // RSP-UD
    case 0x06:  // CNF-IR
      return true;
    default:
      return false;
  }
}

}  // namespace korvane::wmbus
