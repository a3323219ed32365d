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

std::optional<HCIMessage> IM871AFramer::next() {
  for (;;) {
    size_t skip = 0;
    while (skip < buf_.size() && buf_[skip] != kIM871AStart) ++skip;
    if (skip > 0) {
      if (!inNoise_) ++rejected_;
      inNoise_ = true;
      dropFront(buf_, skip);
    }
    if (buf_.size() < kHCIHeader) return std::nullopt;
    const uint8_t control = buf_[1];
    const size_t length = buf_[3];
    const size_t timestamp = (control & kIM871AFlagTimestamp) != 0 ? 4 : 0;
    const size_t rssi = (control & kIM871AFlagRSSI) != 0 ? 1 : 0;
    const size_t crc = (control & kIM871AFlagCRC) != 0 ? 2 : 0;
    const size_t total = kHCIHeader + length + timestamp + rssi + crc;
    if (buf_.size() < total) return std::nullopt;
    const std::span<const uint8_t> frame(buf_.data(), total);
    if (crc != 0) {
      const uint16_t got = static_cast<uint16_t>(frame[total - 2] | frame[total - 1] << 8);
      if (crcCCITT(frame.subspan(1, total - 3)) != got) {
        ++rejected_;
        inNoise_ = true;
        dropFront(buf_, 1);
        continue;
      }
    }
    HCIMessage m;
    m.Endpoint = control & 0x0F;
    m.ID = frame[2];
    m.Payload.assign(frame.begin() + kHCIHeader,
                     frame.begin() + static_cast<ptrdiff_t>(kHCIHeader + length));
    size_t at = kHCIHeader + length;
    if (timestamp != 0) {
      m.Timestamp = static_cast<uint32_t>(frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16 |
                                          static_cast<uint32_t>(frame[at + 3]) << 24);
      at += 4;
    }
    if (rssi != 0) m.RSSI = frame[at];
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
      const std::span<const uint8_t> frame(buf_.data(), total);
      if (xorOf(frame.first(total - 1)) != frame[total - 1]) {
        ++rejected_;
        dropFront(buf_, 1);
        continue;
      }
      AMBMessage m{
          .Command = frame[1], .Payload = {frame.begin() + 3, frame.end() - 1}, .RSSI = {}};
      dropFront(buf_, total);
      return m;
    }
    // A raw telegram: L, its L bytes, the RSSI byte. An L too small for a
    // link header is noise.
    const size_t l = buf_[0];
    if (l + 1 < kMinTelegram) {
      ++rejected_;
      dropFront(buf_, 1);
      continue;
    }
    const size_t total = 1 + l + 1;
    if (buf_.size() < total) return std::nullopt;
    AMBMessage m{.Command = {},
                 .Payload = {buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(1 + l)},
                 .RSSI = buf_[total - 1]};
    dropFront(buf_, total);
    return m;
  }
}

}  // namespace korvane::wmbus
