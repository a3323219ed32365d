/*
 * Gathers what stands between a context tag's opening and closing tags as one flat list, leaving
 * nested tags in it as Opening and Closing entries.
 */
#include "proto/bacnet/tag_reader.hpp"

namespace korvane::bacnet {

Result<std::vector<AppValue>> TagReader::enclosedValues(uint8_t number, std::vector<uint8_t>& raw) {
  std::vector<AppValue> values;
  const size_t start = pos_;
  int depth = 0;
  for (;;) {
    const size_t at = pos_;
    auto tag = next();
    if (!tag) return fail(wrapf(tag.error(), "value"));
    // Tested before depth moves: a closing tag at depth 0 ends the enclosing value, while a nested
    // one with the same number is just another entry.
    if (tag->closing && depth == 0) {
      if (!isContextTag(*tag, number))
        return fail(errorf("value: misplaced closing tag {}", tag->number));
      const auto octets = between(start, at);
      raw.assign(octets.begin(), octets.end());
      return values;
    }
    if (tag->opening) depth++;
    if (tag->closing) depth--;
    auto value = decodeAppValue(*tag);
    if (!value) return fail(wrapf(value.error(), "value"));
    values.push_back(std::move(*value));
  }
}

}  // namespace korvane::bacnet
