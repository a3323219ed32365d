// Any octets through the tag parser and the application-value decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/bacnet/tags.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::bacnet;
  auto tag = parseTag(std::span<const uint8_t>(data, size));
  if (!tag) return 0;
  // A tag never claims more than its input, always moves on, and its content is its tail.
  if (tag->consumed == 0 || tag->consumed > size) std::abort();
  if (!tag->content.empty() && tag->content.data() + tag->content.size() != data + tag->consumed) {
    std::abort();
  }
  korvane::discardResult(decodeAppValue(*tag), "only a crash counts here");
  return 0;
}
