#pragma once

// Number parsing. Errors name the text and say whether it is not a number or
// out of range, for example `parsing "70000": value out of range` and
// `parsing "x1": invalid syntax`. Each error wraps one of the two sentinels
// below, so a caller can tell them apart with `err.is(errRange)`.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace korvane {

extern const Error errSyntax;  // "invalid syntax"
extern const Error errRange;   // "value out of range"

// base 0 means: an optional sign, then the prefixes 0x/0X (hex), 0o/0O or a
// bare leading 0 (octal), 0b/0B (binary), else decimal; with base 0 single
// underscores may separate digits. `bits` (1-64) bounds the result.
Result<int64_t> parseInt(std::string_view text, int base = 10, int bits = 64);
// Unsigned: no sign accepted.
Result<uint64_t> parseUint(std::string_view text, int base = 10, int bits = 64);
// Decimal or exponent notation ("1.5", "-2e-3", ".5"), hexadecimal with a
// binary exponent ("0x1.8p3"), single underscores between digits, and "inf",
// "infinity", "nan" in any letter case. `bits` 32 or 64: the value is rounded
// once to that precision; beyond its range is an error, below it reads as 0.
Result<double> parseFloat(std::string_view text, int bits = 64);

}  // namespace korvane
