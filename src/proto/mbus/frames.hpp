#pragma once

// The EN 13757-2 link layer: the short and long frames the client sends, and
// the single characters and long frames meters answer with, read from any
// byte source (the pump's queue, a buffered gateway connection).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace korvane::mbus {

// C fields.
inline constexpr uint8_t cSndNke = 0x40;  // link reset
inline constexpr uint8_t cReqUd2 = 0x7B;  // class-2 data; FCB set and never toggled
inline constexpr uint8_t cReqUd1 = 0x5A;  // class-1 data
inline constexpr uint8_t cSndUd = 0x53;   // send user data
// CI fields of what we send.
inline constexpr uint8_t ciSelect = 0x52;
inline constexpr uint8_t ciDataSend = 0x51;
// A fields.
inline constexpr uint8_t addrSelected = 253;  // the slave selected by secondary address
inline constexpr uint8_t addrBroadcast1 = 254;
inline constexpr uint8_t addrBroadcast2 = 255;
// The single character a slave acknowledges with.
inline constexpr uint8_t ackByte = 0xE5;

// The checksum of a frame: the sum of `bytes` modulo 256.
uint8_t lrc(std::span<const uint8_t> bytes);

// 10 C A CS 16.
std::array<uint8_t, 5> shortFrame(uint8_t c, uint8_t a);
// 68 L L 68 C A CI data CS 16; `data` holds at most 252 bytes.
std::vector<uint8_t> longFrame(uint8_t c, uint8_t a, uint8_t ci, std::span<const uint8_t> data);

// Where received bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next byte; the context's error when it ends first, or the line's
  // error when the line is gone.
  virtual Result<uint8_t> readByte(const Context& ctx) = 0;
};

// Receives one long frame and returns it from its first 0x68 to its 0x16.
// Anything in front of a sound header (a stray E5, the echo of our request,
// line noise, a header whose length bytes disagree) is skipped. Errors:
// "mbus: missing 0x16 end", "mbus: bad checksum got 80 want 7F", or the
// source's error.
Result<std::vector<uint8_t>> readLong(ByteSource& src, const Context& ctx);

// The pause to keep between exchanges on a serial line at `baud`: 99 bit
// times, at least 20 ms; zero for `baud` 0 or less.
Duration serialGap(int baud);

}  // namespace korvane::mbus
