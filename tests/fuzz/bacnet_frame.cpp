// Any datagram through the path a received BACnet/IP reply takes: link and
// network headers, then every APDU decoder the request engine may call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/bvlc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::bacnet;
  const std::span<const uint8_t> datagram(data, size);
  auto apdu = decodeFrame(datagram);
  if (!apdu) return 0;
  // The APDU is a non-empty tail of the datagram.
  if (apdu->empty() || apdu->data() + apdu->size() != data + size) std::abort();
  korvane::discardResult(decodeIAm(*apdu), "only a crash counts here");
  korvane::discardResult(decodeReadPropertyACK(*apdu), "only a crash counts here");
  if (auto err = decodeError(*apdu)) (void)err->toError().message();
  (void)rejectReason(*apdu);
  return 0;
}
