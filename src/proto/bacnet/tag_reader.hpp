#pragma once

// Walks the tags of an APDU one after another, for the service decoders.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "proto/bacnet/tags.hpp"

namespace korvane::bacnet {

inline bool isContextTag(const TagInfo& tag, uint8_t number) {
  return tag.context && tag.number == number;
}

// A context tag `number` that holds a value, not one that opens or closes.
inline bool isContextPrimitive(const TagInfo& tag, uint8_t number) {
  return isContextTag(tag, number) && !tag.opening && !tag.closing;
}

class TagReader {
 public:
  TagReader(std::span<const uint8_t> apdu, size_t pos) : apdu_(apdu), pos_(pos) {}

  // The tag at the current position, moving past it.
  Result<TagInfo> next() {
    auto tag = TRY(parseTag(apdu_.subspan(pos_)));
    pos_ += tag.consumed;
    return tag;
  }
  // The tag at the current position, staying there.
  Result<TagInfo> peek() const { return parseTag(apdu_.subspan(pos_)); }
  size_t pos() const { return pos_; }
  // The octets from `from` up to `to`, positions as pos() gave them.
  std::span<const uint8_t> between(size_t from, size_t to) const {
    return apdu_.subspan(from, to - from);
  }
  bool done() const { return pos_ >= apdu_.size(); }

  // The application values between the opening context tag `number` just
  // read and its closing tag, and their encoded octets into `raw`.
  // Constructed values nest opening and closing tags of their own, which
  // may carry the same number. Errors start with "value: ".
  Result<std::vector<AppValue>> enclosedValues(uint8_t number, std::vector<uint8_t>& raw);

 private:
  std::span<const uint8_t> apdu_;
  size_t pos_;
};

}  // namespace korvane::bacnet
