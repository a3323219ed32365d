#pragma once

// Numbers as users write them after "=" in `set`: integer and float
// literals, or a small arithmetic expression such as 4000*0.1 or (20+1)/2.

#include <string_view>

#include "base/error.hpp"

namespace korvane::modbus {

// Evaluates an expression of + - * / (unary + -), parentheses and number
// literals in 64-bit floating point, left operand first. Syntax errors read
// "invalid numeric expression: ..."; other operators, names, calls and
// texts are refused by name ("unsupported operator: ^").
Result<double> evalExpr(std::string_view expression);

// A signed or unsigned 64-bit integer literal (0x, 0o, 0 and 0b prefixes,
// underscores), else a float literal, else an expression (evalExpr).
// Infinities and NaN come back as they are; callers refuse them.
Result<double> evalNumber(std::string_view text);

}  // namespace korvane::modbus
