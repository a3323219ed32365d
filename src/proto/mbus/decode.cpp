/*
 * Checks the envelope of a long frame, then passes the bytes between CI and checksum to
 * decodeVariable and adds the sender's address, which lies outside that slice.
 */
#include "proto/mbus/decode.hpp"

namespace korvane::mbus {
namespace {

constexpr uint8_t kLongStart = 0x68;
constexpr uint8_t kStop = 0x16;
constexpr uint8_t kVariableDataCI = 0x72;

}  // namespace

Result<std::optional<DecodedFrame>> DecodeFrame(std::span<const uint8_t> frame) {
  const size_t total = frame.size();
  if (total < 6) return fail(errorf("frame too short ({} bytes)", total));
  if (frame[0] != kLongStart || frame[3] != kLongStart || frame[total - 1] != kStop) {
    return fail(errorf("invalid long-frame markers"));
  }
  if (frame[1] != frame[2]) return fail(errorf("frame length bytes mismatch"));
  const size_t l = frame[1];
  if (total < l + 6) {
    return fail(errorf("frame length field inconsistent (L={}, total={})", l, total));
  }
  // With L = 2, frame[6] would be the checksum instead of CI, and the unsigned l - 3 below would
  // wrap around.
  if (l < 3) return fail(errorf("payload too short ({} bytes, need at least 3 for C+A+CI)", l));
  if (frame[6] != kVariableDataCI) return std::optional<DecodedFrame>();

  DecodedFrame decoded = TRY(decodeVariable(frame.subspan(7, l - 3)));
  decoded.PrimaryAddr = frame[5];
  return decoded;
}

}  // namespace korvane::mbus
