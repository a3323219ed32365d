// Hostile bytes as a Modbus reply: the first byte picks TCP or RTU framing,
// the function and quantity the request had and whether the line echoes; the rest is what the wire
// delivered. Whatever the framing accepts goes on through the reply checks and the register
// decoders, as the client would take it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/wire_reader.hpp"
#include "proto/modbus/formats.hpp"
#include "proto/modbus/frames.hpp"
#include "proto/modbus/pdu.hpp"

using namespace korvane;
using namespace korvane::modbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool tcp = data[0] & 0x80;
  static constexpr uint8_t functions[] = {1, 2, 3, 4, 5, 6, 15, 16};
  const uint8_t fc = functions[data[0] & 7];
  const uint8_t* wire = data + 1;
  const size_t wireSize = size - 1;
  size_t at = 0;
  const ReadFullFn readFull = fuzz::wireReader(wire, wireSize, at);

  // RTU replies come after the echo check, against a request whose reply
  // length follows from its quantity.
  const uint16_t quantity = 1 + (data[0] >> 3 & 15);
  const uint8_t request[] = {fc, 0, 1, 0, static_cast<uint8_t>(quantity)};
  const std::vector<uint8_t> frame = buildRTUFrame(1, request);
  bool lineEchoes = data[0] & 0x40;
  auto start = skipEcho(readFull, frame, expectedRTUReplyLength(request), lineEchoes);
  auto pdu = tcp      ? receiveTCPReply(readFull, 0x1234, 1)
             : !start ? Result<std::vector<uint8_t>>(fail(start.error()))
                      : receiveRTUReply(prefixedReader(std::move(*start), readFull), 1, [] {});
  if (!pdu) return 0;
  if (fc <= 4) {
    auto regs = readReplyData(fc, quantity, *pdu);
    if (regs) {
      for (const char* f : {"u16", "s16", "u32", "f32cdab", "s32le"})
        korvane::discardResult(decodeFormat(*regs, f), "only a crash counts here");
    }
    return 0;
  }
  const uint16_t one[] = {400};
  const WriteRequest req = fc == 5    ? singleCoilRequest(1, true)
                           : fc == 6  ? singleRegisterRequest(1, 400)
                           : fc == 15 ? *multipleCoilsRequest(1, {true, false, true})
                                      : *multipleRegistersRequest(1, one);
  korvane::discardResult(checkWriteReply(req, *pdu), "only a crash counts here");
  return 0;
}
