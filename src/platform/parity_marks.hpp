#pragma once

// Received bytes as the tty driver delivers them with PARMRK: a byte with a
// parity or framing error (or a break) comes as FF 00 <byte>, a genuine FF
// as FF FF. Readers turn a marked byte into errParity, never into data.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace korvane::platform {

// "parity or framing error": a byte arrived damaged; wrapped with the read
// ("read /dev/ttyUSB0: parity or framing error").
extern const Error errParity;

struct MarkedRun {
  size_t consumed = 0;  // bytes of the input used up
  size_t produced = 0;  // good bytes written to the output
  bool bad = false;     // the input starts with a marked byte (consumed, not produced)
};

// Unmarks the front of `in` into `out`: good bytes up to the next marked
// byte or the end of either span. A marked byte is reported alone, once the
// good bytes in front of it are taken. An escape cut off at the end of `in`
// is left unconsumed until the rest of it arrives.
MarkedRun unmarkBytes(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace korvane::platform
