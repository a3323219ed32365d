#pragma once

// Device identification (function 43, MEI type 14): the request for one
// page of objects, the reply decoded with every length checked, and the
// decoded value cat prints ("vendor_name", "product_code", "revision", ...),
// whose objects stay at hand for those that ask who the device is.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "proto/client.hpp"

namespace korvane::modbus {

// Read Device ID codes: the basic objects (0-2) and the regular ones (3-6).
constexpr uint8_t identBasic = 1;
constexpr uint8_t identRegular = 2;

// The ids of the objects that say what the device is.
constexpr uint8_t identVendorName = 0;
constexpr uint8_t identProductCode = 1;
constexpr uint8_t identRevision = 2;
constexpr uint8_t identModelName = 5;

using IdentObjects = std::vector<std::pair<uint8_t, std::string>>;

// One page of a reply.
struct IdentPage {
  bool moreFollows = false;
  uint8_t nextObject = 0;
  IdentObjects objects;
};

// 43/14 for the objects of `code` from `firstObject` on.
std::vector<uint8_t> identRequest(uint8_t code, uint8_t firstObject);

// A reply PDU (function byte first): an exception becomes an ExceptionError;
// a count or a length past the end of the reply is refused.
Result<IdentPage> decodeIdentReply(uint8_t code, std::span<const uint8_t> reply);

// The length of the whole RTU frame whose first `have` bytes are `frame`
// (unit, function 43 and on), or 0 while more bytes are needed to tell.
size_t identFrameLength(std::span<const uint8_t> frame);

// "vendor_name", "product_code", "revision", "vendor_url", "product_name",
// "model_name", "user_application_name"; "object_N" for the others.
std::string identObjectName(uint8_t id);

// The decoded value of an "ident" read.
proto::Decoded identDecoded(IdentObjects objects);

// The objects `decoded` holds when it is the value of an "ident" read;
// null for any other value.
const IdentObjects* identObjectsOf(const proto::Decoded& decoded);

}  // namespace korvane::modbus
