#pragma once

// ReadPropertyMultiple: several properties of several objects in one
// confirmed request, and the acknowledgement with a value or an error for
// each of them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/tags.hpp"

namespace korvane::bacnet {

inline constexpr uint8_t serviceReadPropertyMultiple = 14;

struct PropertyRef {
  uint32_t property = 0;
  int64_t arrayIndex = -1;  // -1: none
  bool operator==(const PropertyRef&) const = default;
};

struct ReadAccessSpec {
  ObjectID object{};
  std::vector<PropertyRef> properties{};
};

// One property of a ReadPropertyMultiple-ACK: its values, or the device's
// reason for not reading it.
struct PropertyResult {
  PropertyRef ref{};
  std::vector<AppValue> values{};
  std::vector<uint8_t> raw{};  // the encoded values between the tags [4]
  std::optional<BACnetError> error{};
};

struct ReadAccessResult {
  ObjectID object{};
  std::vector<PropertyResult> properties{};
};

// What an acknowledgement spends at most: its header, and for each object
// its identifier and list tags, each property's identifier, array index
// and value tags around a value of the length the property usually takes.
// A longer value makes a request too long, and the device's Abort splits it.
inline constexpr size_t ackHeaderSize = 3;
size_t ackSizeOf(const ReadAccessSpec& spec);

std::vector<uint8_t> encodeReadPropertyMultiple(uint8_t invokeID,
                                                std::span<const ReadAccessSpec> specs);

// Refuses wrong nesting, tags other than the ones the service defines and
// lengths past the end, with "readpropertymultiple-ack: ..." messages.
Result<std::vector<ReadAccessResult>> decodeReadPropertyMultipleACK(std::span<const uint8_t> apdu);

}  // namespace korvane::bacnet
