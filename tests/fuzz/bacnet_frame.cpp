// Any datagram through the path a received BACnet/IP datagram takes: link
// and network headers with the routing fields and a BBMD's forwarding, a
// BVLC-Result, then every APDU decoder the client may call, the change-of-value
// notifications among them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/bvlc.hpp"
#include "proto/bacnet/cov.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::bacnet;
  const std::span<const uint8_t> datagram(data, size);
  (void)decodeBVLCResult(datagram);
  auto frame = decodeFrameWithSource(datagram);
  if (!frame) return 0;
  const std::span<const uint8_t> apdu = frame->apdu;
  // The APDU is a non-empty tail of the datagram.
  if (apdu.empty() || apdu.data() + apdu.size() != data + size) std::abort();
  // A source names a network and a MAC of 1-18 octets; only a forward has an origin.
  if (frame->source && (frame->source->net == 0 || frame->source->net == globalNetwork ||
                        frame->source->mac.empty() || frame->source->mac.size() > maxMACLength)) {
    std::abort();
  }
  if (frame->origin.has_value() != (data[1] == bvlcForwardedNPDU)) std::abort();
  if (frame->source) (void)macText(frame->source->mac);
  korvane::discardResult(decodeIAm(apdu), "only a crash counts here");
  korvane::discardResult(decodeReadPropertyACK(apdu), "only a crash counts here");
  if (auto n = decodeCOVNotification(apdu); n && *n) {
    // Every value of the list was read from within the datagram.
    for (const COVValue& v : (*n)->values) {
      if (v.raw.size() > apdu.size()) std::abort();
    }
  }
  if (auto err = decodeError(apdu)) (void)err->toError().message();
  (void)rejectReason(apdu);
  return 0;
}
