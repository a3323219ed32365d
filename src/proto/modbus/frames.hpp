#pragma once

// The two Modbus framings around a PDU (function code and data): the TCP
// ADU with its MBAP header, and the RTU frame with unit identifier and CRC.
// The reply readers take the byte source as a function, so the transport
// feeds them from a socket or a serial port and tests and fuzzers from memory.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvane::modbus {

// Fills the whole buffer or fails.
using ReadFullFn = std::function<Result<>(std::span<uint8_t>)>;

// Transaction id, protocol id 0, length, unit id, PDU.
std::vector<uint8_t> buildTCPRequest(uint16_t transID, uint8_t unit, std::span<const uint8_t> pdu);

// Reads one MBAP reply and returns its PDU, after checking the protocol id,
// the length, the transaction id and the unit id.
Result<std::vector<uint8_t>> receiveTCPReply(const ReadFullFn& readFull, uint16_t transID,
                                             uint8_t unit);

// Unit id, PDU, CRC.
std::vector<uint8_t> buildRTUFrame(uint8_t unit, std::span<const uint8_t> pdu);

// Reads one RTU reply (its length follows from the function byte) and
// returns its PDU. `discard` drops the line's pending input; it runs before
// the failures after which the line is out of step (wrong unit, unknown
// function, bad CRC).
Result<std::vector<uint8_t>> receiveRTUReply(const ReadFullFn& readFull, uint8_t unit,
                                             const std::function<void()>& discard);

}  // namespace korvane::modbus
