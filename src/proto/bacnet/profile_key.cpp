#include "proto/bacnet/profile_key.hpp"

#include <utf8proc.h>

namespace korvane::bacnet {

std::string profileKey(std::string_view name) {
  std::string key;
  bool gap = false;  // a run of other characters since the last kept one
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  auto left = static_cast<utf8proc_ssize_t>(name.size());
  while (left > 0) {
    utf8proc_int32_t rune = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &rune);
    if (n <= 0) n = 1;  // an invalid byte is just another character to replace
    p += n;
    left -= n;
    // Only the lower-case forms matter that are a-z or 0-9 ("İ" and the
    // Kelvin sign lower to ASCII letters too).
    const utf8proc_int32_t lower = rune < 0 ? rune : utf8proc_tolower(rune);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      if (gap && !key.empty()) key.push_back('_');
      gap = false;
      key.push_back(static_cast<char>(lower));
    } else {
      gap = true;
    }
  }
  return key;
}

}  // namespace korvane::bacnet
