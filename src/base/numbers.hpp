#pragma once

// Number parsing. Errors name the text and say whether it is not a number or
// out of range, for example `parsing "70000": value out of range` and
// `parsing "x1": invalid syntax`.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace korvane {

// base 0 means: an optional sign, then the prefixes 0x/0X (hex), 0o/0O or a
// bare leading 0 (octal), 0b/0B (binary), else decimal; with base 0 single
// underscores may separate digits. `bits` (1-64) bounds the result.
Result<int64_t> parseInt(std::string_view text, int base = 10, int bits = 64);
// Unsigned: no sign accepted.
Result<uint64_t> parseUint(std::string_view text, int base = 10, int bits = 64);
// Decimal or exponent notation, "inf"/"nan" accepted; `bits` 32 or 64
// (at 32 the value is rounded to float precision and range-checked).
Result<double> parseFloat(std::string_view text, int bits = 64);

}  // namespace korvane
