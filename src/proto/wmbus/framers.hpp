#pragma once

// The byte framing of the two USB receivers, apart from the port, so that
// it can be fed any bytes: noise between frames, frames split across reads,
// a bad checksum or a cut frame are skipped and counted, never a frame.
//
// IMST iM871A (HCI): A5, control (high nibble: 0x8 CRC, 0x4 RSSI, 0x2
// timestamp follow; low nibble the endpoint), message id, length, payload,
// [timestamp, 4 bytes], [RSSI], [CRC-16 CCITT, little endian].
// Amber AMB8465: command frames FF, command, length, payload, XOR of all the
// bytes before it; or a raw telegram from its L field, then an RSSI byte.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace korvane::wmbus {

inline constexpr uint8_t kIM871AStart = 0xA5;
inline constexpr uint8_t kIM871AEndpointDevice = 0x01;
inline constexpr uint8_t kIM871AEndpointRadio = 0x02;
inline constexpr uint8_t kIM871APingRequest = 0x01;
inline constexpr uint8_t kIM871APingResponse = 0x02;
inline constexpr uint8_t kIM871ASetConfigRequest = 0x03;
inline constexpr uint8_t kIM871ASetConfigResponse = 0x04;
inline constexpr uint8_t kIM871ATelegram = 0x03;  // on the radio endpoint
inline constexpr uint8_t kIM871AFlagCRC = 0x80;
inline constexpr uint8_t kIM871AFlagRSSI = 0x40;
inline constexpr uint8_t kIM871AFlagTimestamp = 0x20;

inline constexpr uint8_t kAMBStart = 0xFF;
inline constexpr uint8_t kAMBTelegram = 0x03;
inline constexpr uint8_t kAMBSetMode = 0x04;
inline constexpr uint8_t kAMBResponse = 0x80;  // or-ed into the command it answers

// CRC-16/CCITT reflected (0x8408), initial 0xFFFF, complemented.
uint16_t crcCCITT(std::span<const uint8_t> data);

struct HCIMessage {
  uint8_t Endpoint = 0;
  uint8_t ID = 0;
  std::vector<uint8_t> Payload;
  std::optional<uint32_t> Timestamp;
  std::optional<uint8_t> RSSI;
};

// A frame the iM871A understands, with a CRC.
std::vector<uint8_t> im871aFrame(uint8_t endpoint, uint8_t id, std::span<const uint8_t> payload);

class IM871AFramer {
 public:
  void feed(std::span<const uint8_t> bytes) { buf_.insert(buf_.end(), bytes.begin(), bytes.end()); }
  // The next whole frame, or nullopt until more bytes come.
  std::optional<HCIMessage> next();
  size_t rejected() const { return rejected_; }

 private:
  // The size of the frame whose header starts at `at`.
  size_t frameSize(size_t at) const;
  // A whole frame with a CRC that checks starts at `at`.
  bool checkedFrameAt(size_t at) const;
  // Drops bytes that start no frame; a run of them counts once.
  void dropNoise(size_t n);

  std::vector<uint8_t> buf_;
  size_t rejected_ = 0;
  bool inNoise_ = false;
  bool crcMode_ = false;  // frames came with CRCs
};

struct AMBMessage {
  std::optional<uint8_t> Command;  // none for a raw telegram
  std::vector<uint8_t> Payload;    // a raw telegram: from its L field
  std::optional<uint8_t> RSSI;     // a raw telegram's
};

// Whether a meter sends telegrams with this C field (SND-NR, SND-IR, ...).
bool meterCField(uint8_t c);

// A command frame with its checksum.
std::vector<uint8_t> ambFrame(uint8_t command, std::span<const uint8_t> payload);
// dBm of an AMB8465 RSSI byte.
int ambRSSI(uint8_t raw);

class AMBFramer {
 public:
  void feed(std::span<const uint8_t> bytes) { buf_.insert(buf_.end(), bytes.begin(), bytes.end()); }
  std::optional<AMBMessage> next();
  size_t rejected() const { return rejected_; }

 private:
  // A whole command frame with a good checksum starts at `at`.
  bool commandFrameAt(size_t at) const;
  // What starts after the first byte and before `end`: a whole command
  // frame (where), the start of one still coming, or none.
  enum class Inside { None, Frame, Wait };
  std::pair<Inside, size_t> commandFrameInside(size_t end) const;
  // Drops bytes that start no frame; a run of them counts once.
  void dropNoise(size_t n);

  std::vector<uint8_t> buf_;
  size_t rejected_ = 0;
  bool inNoise_ = false;
  bool commandMode_ = false;  // telegrams came in command frames
};

}  // namespace korvane::wmbus
