#pragma once

// What object discovery finds on one device.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "proto/bacnet/tags.hpp"
#include "proto/client.hpp"

namespace korvane::bacnet {

// One discovered object.
struct Object {
  std::string Type{};  // short code ("av"), or "type%d"
  uint32_t Instance = 0;
  uint16_t TypeNumber = 0;
  std::string Name{};      // empty when unreadable
  proto::Decoded Value{};  // the present value, normalised; nothing when absent
  std::string Units{};     // the unit's name, or empty

  // As object references write it: "av53", or "61:1" for a type without a short code.
  std::string Ref() const;
  // Its address in the address grammar: "bacnet/av53", "bacnet/61:1".
  std::string Addr() const;
  void writeJSON(json::Writer& w) const;
};

struct DiscoverResult {
  ObjectID Device{};
  std::string Vendor{};
  std::string Model{};
  std::vector<Object> Objects{};       // in object-list order
  std::vector<std::string> Skipped{};  // one note per failure that left an object out or incomplete

  bool Partial() const { return !Skipped.empty(); }
  void writeJSON(json::Writer& w) const;
};

}  // namespace korvane::bacnet
