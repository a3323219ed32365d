#pragma once

// A Modbus exception reply as an error. The record travels as the error's
// payload, so callers find it anywhere in a wrap chain with
// err.as<ExceptionError>().

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace korvane::modbus {

struct ExceptionError {
  uint8_t FC;    // function code of the request, without the exception bit
  uint8_t Code;  // exception code
};

// "Illegal Function", "Illegal Data Address", ... or "Unknown".
std::string_view modbusExceptionText(uint8_t code);

// "modbus exception (FC03): code 2 (Illegal Data Address)", carrying the record.
Error exceptionError(uint8_t fc, uint8_t code);

}  // namespace korvane::modbus
