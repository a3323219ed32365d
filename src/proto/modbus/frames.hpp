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
// the length, the transaction id and the unit id. Replies with an older
// transaction id (late answers to requests that gave up) are skipped.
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

// The length of the RTU reply frame to a request PDU when the device does
// what it was asked (0 for functions this client does not send).
size_t expectedRTUReplyLength(std::span<const uint8_t> pdu);

// Many RS-485 adapters send every transmitted byte back. Reads the start of
// what came after sending `request` (an RTU frame) and drops it when it is
// the request's echo; returns the bytes read that belong to the reply
// (empty after an echo). `replyLength` is expectedRTUReplyLength of the
// request; a line without echo is never read past a reply. `lineEchoes`
// turns true at the first echo seen; only then is a reply that repeats the
// request whole (single writes) taken for an echo.
Result<std::vector<uint8_t>> skipEcho(const ReadFullFn& readFull, std::span<const uint8_t> request,
                                      size_t replyLength, bool& lineEchoes);

// Serves `prefix` first, then reads from `rest`.
ReadFullFn prefixedReader(std::vector<uint8_t> prefix, ReadFullFn rest);

}  // namespace korvane::modbus
