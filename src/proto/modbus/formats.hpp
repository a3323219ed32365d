#pragma once

// Register formats: how register bytes become numbers and numbers become
// register values. The first four data bytes are A B C D in wire order (A is
// the high byte of the first register); a format names the type and the
// order in which those bytes form the value ("f32cdab": C D A B).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "proto/client.hpp"

namespace korvane::modbus {

// The 18 formats of two registers (u32, s32le, f32cdab, ...), lower case only.
bool isMultiRegisterFormat(std::string_view format);

// The number the first 2 or 4 bytes stand for: unsigned formats as uint64_t,
// signed ones as int64_t, floats as float. Fails with "need 2 bytes",
// "need 4 bytes" or "unknown format: %s".
Result<proto::Decoded> decodeFormat(std::span<const uint8_t> bytes, std::string_view format);

// The bytes of the value in `format` (u16, s16 or a format of two registers),
// most significant first, taken from the register bytes A B C D. Fails with
// "no register byte order for format %q" or "format %s needs %d bytes, got %d".
Result<std::vector<uint8_t>> valueBytes(std::span<const uint8_t> bytes, std::string_view format);

// The registers holding `value` (a number, 0x.. hex, or an expression) in
// `format`: one for u16 (also when no format is given) and s16 (two's
// complement), two for the 32-bit formats. Integer formats round halves
// away from zero. Fails for a value that is not finite or outside the
// format's range, floats included: "value 70000 out of range for u16 (0 to
// 65535)".
Result<std::vector<uint16_t>> encodeValue(std::string_view value, std::string_view format);

}  // namespace korvane::modbus
