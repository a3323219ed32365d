#pragma once

// BACnet tag encoding: object identifiers, tag headers, and the application
// values a tag carries.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace korvane::bacnet {

// Application tag numbers.
enum AppTag : uint8_t {
  tagNull = 0,
  tagBoolean = 1,
  tagUnsigned = 2,
  tagSigned = 3,
  tagReal = 4,
  tagDouble = 5,
  tagOctetString = 6,
  tagCharacterString = 7,
  tagBitString = 8,
  tagEnumerated = 9,
  tagDate = 10,
  tagTime = 11,
  tagObjectID = 12,
};

// Object types this program names.
inline constexpr uint16_t objectTypeDevice = 8;
// A device takes a read of device object 4194303 as a read of its own.
inline constexpr uint32_t wildcardInstance = 4194303;

// A BACnet object identifier; only the low 22 bits of Instance travel on the wire.
struct ObjectID {
  uint16_t Type = 0;
  uint32_t Instance = 0;

  // The 32-bit wire form: Type in the top 10 bits, Instance in the low 22.
  uint32_t encode() const;
  // {"type":..,"instance":..}
  void writeJSON(json::Writer& w) const;
  bool operator==(const ObjectID&) const = default;
};

ObjectID decodeObjectID(uint32_t v);

// An application or context-tagged value this codec does not interpret.
// Bytes is a copy of the tag's content, so the value outlives the datagram.
struct RawValue {
  uint8_t Tag = 0;
  std::vector<uint8_t> Bytes;
  bool Context = false;  // a context tag's number, not an application tag's

  // {"tag":..,"bytes":"<base64>"}
  void writeJSON(json::Writer& w) const;
  // "%v": {6 [1 2 3]}
  std::string text() const;
  bool operator==(const RawValue&) const = default;
};

// An Enumerated value: a number whose meaning the property gives (units,
// a binary state, an event state, ...).
struct Enumerated {
  uint64_t Value = 0;
  bool operator==(const Enumerated&) const = default;
};

// The opening and closing tags of a constructed value, kept in the value
// list so that the nesting can be rebuilt.
struct Opening {
  uint8_t Tag = 0;
  bool operator==(const Opening&) const = default;
};
struct Closing {
  uint8_t Tag = 0;
  bool operator==(const Closing&) const = default;
};

// One parsed tag. `content` views the buffer given to parseTag.
struct TagInfo {
  uint8_t number = 0;
  bool context = false;
  bool opening = false;
  bool closing = false;
  bool boolean = false;
  std::span<const uint8_t> content;
  size_t consumed = 0;
};

// A decoded application value: Null, Boolean, Unsigned, Signed, Real,
// Double, character string, object identifier, Enumerated, or anything else
// raw (octet and bit strings, dates, times, context-tagged items); and the
// opening and closing tags of constructed values.
using AppValue = std::variant<std::monostate, bool, uint64_t, int64_t, float, double, std::string,
                              ObjectID, RawValue, Enumerated, Opening, Closing>;

// The initial octet of a context tag with a length of 0-4.
uint8_t tagHeader(uint8_t number, uint8_t length);
// Opening and closing context tags (tag numbers 0-14).
inline uint8_t openingTag(uint8_t number) {
  return static_cast<uint8_t>(number << 4 | 0x0E);
}
inline uint8_t closingTag(uint8_t number) {
  return static_cast<uint8_t>(number << 4 | 0x0F);
}
// Content octets an unsigned value needs (1-4; zero takes one).
size_t uintContentLen(uint32_t v);
// Appends the low n octets of v, most significant first.
void appendUintContent(std::vector<uint8_t>& buf, uint32_t v, size_t n);
void appendContextUint(std::vector<uint8_t>& buf, uint8_t number, uint32_t v);
void appendContextObjectID(std::vector<uint8_t>& buf, uint8_t number, ObjectID id);

Result<TagInfo> parseTag(std::span<const uint8_t> data);
// Content as a big-endian unsigned number; longer content keeps its last four octets.
uint32_t contentUint(std::span<const uint8_t> content);
Result<AppValue> decodeAppValue(const TagInfo& tag);
// The value when it is an Unsigned or Enumerated (truncated to 32 bits), else 0.
uint32_t asUint32(const AppValue& v);

}  // namespace korvane::bacnet
