#pragma once

// Request PDUs of the read and write functions, and the checks on their
// replies. Pure functions over bytes: the client sends what they build
// through its transport and hands them what came back.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvane::modbus {

// The most coils or inputs (functions 1, 2) or registers (3, 4) one read may ask for.
uint16_t maxReadCount(uint8_t fc);

// Function code, address, count. Fails with "invalid count: %d (max %d)".
Result<std::vector<uint8_t>> readRequest(uint8_t fc, uint16_t addr, uint16_t count);

// The data bytes of a read reply to a request for `count` values: checks
// the function code (an exception reply becomes an ExceptionError), that
// the byte count fits the reply and that it is what `count` needs (two
// bytes per register, one bit per coil or input).
Result<std::vector<uint8_t>> readReplyData(uint8_t fc, uint16_t count,
                                           std::span<const uint8_t> reply);

enum class WriteFunction : uint8_t {
  SingleCoil = 5,
  SingleRegister = 6,
  MultipleCoils = 15,
  MultipleRegisters = 16,
};

// A write request and what the device's echo must repeat.
struct WriteRequest {
  WriteFunction function;
  uint16_t addr = 0;
  uint16_t echo = 0;  // the value (single writes) or the quantity (multiple writes)
  std::vector<uint8_t> pdu;
};

WriteRequest singleCoilRequest(uint16_t addr, bool on);
WriteRequest singleRegisterRequest(uint16_t addr, uint16_t value);
// 1 to 1968 bits, packed least significant bit first.
Result<WriteRequest> multipleCoilsRequest(uint16_t addr, const std::vector<bool>& bits);
// 1 to 123 registers.
Result<WriteRequest> multipleRegistersRequest(uint16_t addr, std::span<const uint16_t> regs);

// Checks the device's answer to `req`: an exception, the echoed address and
// value or quantity, the function code and the length.
Result<> checkWriteReply(const WriteRequest& req, std::span<const uint8_t> reply);

}  // namespace korvane::modbus
