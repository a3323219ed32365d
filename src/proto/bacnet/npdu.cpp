/*
 * Builds and strips the version and control octets in front of an APDU. The encoder writes just
 * those two octets, while the decoder lets the control bits say which optional fields to step
 * over, moving one position forward through the buffer. What remains after them is returned as a
 * view into the input.
 */
#include "proto/bacnet/npdu.hpp"

namespace korvane::bacnet {

namespace {

constexpr uint8_t npduVersion = 0x01;
constexpr uint8_t ctlNetworkMessage = 0x80;
constexpr uint8_t ctlDestination = 0x20;
constexpr uint8_t ctlSource = 0x08;
constexpr uint8_t ctlExpectingReply = 0x04;

// Skips a NET (2 octets), LEN (1) and ADR (LEN) triple at `pos`; false when truncated.
bool skipAddress(std::span<const uint8_t> npdu, size_t& pos) {
  if (npdu.size() < pos + 3) return false;
  size_t end = pos + 3 + npdu[pos + 2];
  if (npdu.size() < end) return false;
  pos = end;
  return true;
}

}  // namespace

std::vector<uint8_t> encodeNPDU(bool expectingReply, std::span<const uint8_t> apdu) {
  std::vector<uint8_t> out;
  out.reserve(2 + apdu.size());
  out.push_back(npduVersion);
  out.push_back(expectingReply ? ctlExpectingReply : 0x00);
  out.insert(out.end(), apdu.begin(), apdu.end());
  return out;
}

Result<std::span<const uint8_t>> decodeNPDU(std::span<const uint8_t> npdu) {
  if (npdu.size() < 2) return fail(errorf("npdu: too short ({} bytes)", npdu.size()));
  if (npdu[0] != npduVersion) return fail(errorf("npdu: unsupported version 0x{:02x}", npdu[0]));
  uint8_t control = npdu[1];
  if (control & ctlNetworkMessage) return fail(errorf("npdu: network-layer message, no APDU"));
  size_t pos = 2;
  if ((control & ctlDestination) && !skipAddress(npdu, pos)) {
    return fail(errorf("npdu: truncated destination address"));
  }
  if ((control & ctlSource) && !skipAddress(npdu, pos)) {
    return fail(errorf("npdu: truncated source address"));
  }
  // A hop count comes only with a destination, but it stands after the source address, so it has
  // to be skipped last.
  if (control & ctlDestination) pos++;  // hop count
  // Also catches a missing hop count, where pos is already one past the end, so subspan starts
  // inside the buffer.
  if (npdu.size() <= pos) return fail(errorf("npdu: no APDU payload"));
  return npdu.subspan(pos);
}

}  // namespace korvane::bacnet
