// The JSON and text forms of the BACnet value records.

#include <string>
#include <vector>

#include "base/text.hpp"
#include "proto/bacnet/tags.hpp"

namespace korvane::bacnet {

void ObjectID::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.member("type", Type);
  w.member("instance", Instance);
  w.endObject();
}

// The keys are lower-case here but capitalised in ObjectID's JSON, so the two forms can't share a
// reader.
void RawValue::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.member("tag", Tag);
  w.key("bytes");
  w.bytes(Bytes);
  w.endObject();
}

std::string RawValue::text() const {
  std::vector<std::string> octets;
  octets.reserve(Bytes.size());
  // std::to_string widens the octet to an integer, so 0x0A prints as the decimal "10" and not as a
  // line break.
  for (uint8_t b : Bytes) octets.push_back(std::to_string(b));
  const std::string fields[] = {std::to_string(Tag), formatList(octets)};
  return formatRecord(fields);
}

}  // namespace korvane::bacnet
