#include "proto/modbus/coils.hpp"

#include <string>

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace korvane::modbus {

Result<bool> parseBool(std::string_view text) {
  const std::string t = asciiLower(trimSpace(text));
  if (t == "1" || t == "on" || t == "yes" || t == "true") return true;
  if (t == "0" || t == "no" || t == "off" || t == "false") return false;
  return fail(errorf("invalid coil value {} (expected 1/0, true/false, on/off)", quote(text)));
}

Result<std::vector<bool>> parseBitList(std::string_view text) {
  std::vector<bool> bits;
  // The comma decides the reading: "10" is two bits, while "10," goes to parseBool, which refuses
  // the piece "10".
  if (text.find(',') == std::string_view::npos) {
    if (text.empty()) return fail(errorf("empty coil value"));
    for (size_t i = 0; i < text.size(); i++) {
      if (text[i] != '0' && text[i] != '1') {
        // Name the whole character, not one byte of it.
        const auto r = decodeRune(text.substr(i));
        return fail(errorf("invalid bit {} in coil value (expected 0/1 or comma-separated bools)",
                           quote(text.substr(i, std::max<size_t>(r.size, 1)))));
      }
      bits.push_back(text[i] == '1');
    }
    return bits;
  }
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For the last piece comma is npos, and npos - start still covers the rest of the text. An
    // empty piece, as after a trailing comma, fails in parseBool.
    bits.push_back(TRY(parseBool(trimSpace(text.substr(start, comma - start)))));
    if (comma == std::string_view::npos) return bits;
    start = comma + 1;
  }
}

Result<std::vector<bool>> parseCoilValues(std::string_view value, uint16_t count) {
  const std::string_view text = trimSpace(value);
  if (count <= 1) return std::vector<bool>{TRY(parseBool(text))};
  std::vector<bool> bits = TRY(parseBitList(text));
  if (bits.size() != count) {
    return fail(errorf("coil count mismatch: address requests {} coils, value has {} bits", count,
                       bits.size()));
  }
  return bits;
}

}  // namespace korvane::modbus
