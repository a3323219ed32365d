// Hostile bytes as a device identification reply: the first byte picks a
// whole RTU frame (as a serial line or an RTU-over-TCP converter delivers
// it, through the echo check and the framer) or a bare PDU (as Modbus TCP
// hands it over) and the code asked; the rest is what arrived. Whatever the
// framing accepts is decoded and printed as cat prints it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/json.hpp"
#include "fuzz/wire_reader.hpp"
#include "proto/modbus/frames.hpp"
#include "proto/modbus/ident.hpp"

using namespace korvane;
using namespace korvane::modbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool rtu = data[0] & 1;
  const uint8_t code = data[0] & 2 ? identRegular : identBasic;
  const uint8_t* wire = data + 1;
  const size_t wireSize = size - 1;
  std::vector<uint8_t> pdu(wire, wire + wireSize);
  if (rtu) {
    size_t at = 0;
    const ReadFullFn readFull = fuzz::wireReader(wire, wireSize, at);
    const std::vector<uint8_t> request = identRequest(code, 0);
    const std::vector<uint8_t> frame = buildRTUFrame(1, request);
    bool lineEchoes = data[0] & 4;
    auto start = skipEcho(readFull, frame, expectedRTUReplyLength(request), lineEchoes);
    if (!start) return 0;
    auto got = receiveRTUReply(prefixedReader(std::move(*start), readFull), 1, [] {});
    if (!got) return 0;
    pdu = std::move(*got);
  }
  auto page = decodeIdentReply(code, pdu);
  if (!page) return 0;
  const proto::Decoded decoded = identDecoded(page->objects);
  discardResult(json::write([&](json::Writer& w) { proto::writeDecoded(w, decoded); }),
                "only a crash counts here");
  return 0;
}
