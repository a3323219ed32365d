// Any APDU through the ReadPropertyMultiple-ACK decoder, every value it
// yields through the forms the client prints, and every error through its
// message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "base/json.hpp"
#include "proto/bacnet/decoded.hpp"
#include "proto/bacnet/rpm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::bacnet;
  auto results = decodeReadPropertyMultipleACK(std::span<const uint8_t>(data, size));
  if (!results) return 0;
  // Each result takes at least its identifier and list tags (7 octets).
  if (3 + 7 * results->size() > size) std::abort();
  for (const ReadAccessResult& r : *results) {
    for (const PropertyResult& p : r.properties) {
      if (p.error && !p.values.empty()) std::abort();
      if (p.error) (void)p.error->message();
      const PropertyOf where{r.object.Type, p.ref.property};
      (void)korvane::json::write([&](korvane::json::Writer& w) {
        korvane::proto::writeDecoded(w, toDecoded(p.values, where));
      });
    }
  }
  return 0;
}
