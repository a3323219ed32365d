#include "proto/modbus/exception.hpp"

namespace korvane::modbus {

std::string_view modbusExceptionText(uint8_t code) {
  switch (code) {
    case 1:
      return "Illegal Function";
    case 2:
      return "Illegal Data Address";
    case 3:
      return "Illegal Data Value";
    case 4:
      return "Server Device Failure";
    case 5:
      return "Acknowledge";
    case 6:
      return "Server Device Busy";
    case 8:
      return "Memory Parity Error";
    case 10:
      return "Gateway Path Unavailable";
    case 11:
      return "Gateway Target Device Failed to Respond";
    default:
      return "Unknown";
  }
}

Error exceptionError(uint8_t fc, uint8_t code) {
  return Error::withPayload(
      fmt::format("modbus exception (FC{:02X}): code {} ({})", fc, code, modbusExceptionText(code)),
      ExceptionError{fc, code});
}

}  // namespace korvane::modbus
