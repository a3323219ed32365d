// Any APDU through the ReadProperty-ACK decoder, and every value it yields
// through the forms the client prints.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "base/json.hpp"
#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/decoded.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::bacnet;
  auto ack = decodeReadPropertyACK(std::span<const uint8_t>(data, size));
  if (!ack) return 0;
  // The value octets lie inside the APDU, after its header, two tags and the opening tag.
  if (ack->raw.size() + 11 > size) std::abort();
  // The forms people read, for the property the acknowledgement names
  // (enumerations, bit strings, dates, nesting).
  const korvane::proto::Decoded decoded = toDecoded(ack->values, {ack->object.Type, ack->property});
  (void)korvane::proto::decodedText(decoded);
  discardResult(korvane::json::write(
                    [&](korvane::json::Writer& w) { korvane::proto::writeDecoded(w, decoded); }),
                "a NaN has no JSON form; only a crash counts here");
  for (const AppValue& v : ack->values) {
    if (const auto* raw = std::get_if<RawValue>(&v)) {
      (void)raw->text();
      (void)korvane::json::write(*raw);
    } else if (const auto* id = std::get_if<ObjectID>(&v)) {
      if (decodeObjectID(id->encode()) != *id) std::abort();
    }
  }
  return 0;
}
