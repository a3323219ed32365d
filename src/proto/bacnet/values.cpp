// The JSON and text forms of the BACnet value records.

#include <string>
#include <vector>

#include "base/text.hpp"
#include "proto/bacnet/tags.hpp"

namespace korvane::bacnet {

json::Value ObjectID::toJSON() const {
  json::Object obj;
  json::add(obj, "Type", Type);
  json::add(obj, "Instance", Instance);
  return obj;
}

json::Value RawValue::toJSON() const {
  json::Object obj;
  json::add(obj, "tag", Tag);
  json::add(obj, "bytes", json::Bytes(Bytes));
  return obj;
}

std::string RawValue::text() const {
  std::vector<std::string> octets;
  octets.reserve(Bytes.size());
  for (uint8_t b : Bytes) octets.push_back(std::to_string(b));
  const std::string fields[] = {std::to_string(Tag), formatList(octets)};
  return formatRecord(fields);
}

}  // namespace korvane::bacnet
