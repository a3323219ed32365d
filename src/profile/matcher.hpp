#pragma once

// The M-Bus point address of a profile: "mbus/dif:04/vif:13", selecting one
// data record of a decoded answer by its DIF, DIFE, VIF and VIFE bytes.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvane::profile {

// A record matches when DIF and VIF are equal and the DIFE and VIFE lists are
// equal exactly (an empty list matches only a record without extensions).
struct MBusMatcher {
  uint8_t DIF = 0;
  std::vector<uint8_t> DIFE;
  uint8_t VIF = 0;
  std::vector<uint8_t> VIFE;

  bool operator==(const MBusMatcher&) const = default;
};

// "mbus/" then "/"-separated tokens KIND:HEX[,HEX...] with KIND one of dif,
// dife, vif, vife, in any order; dif and vif are required and take one byte;
// a later token of a kind replaces an earlier one.
Result<MBusMatcher> ParseMBusMatcher(std::string_view addr);

// The bytes of a comma-separated list of two-digit hexadecimal numbers.
Result<std::vector<uint8_t>> parseHexList(std::string_view text);

}  // namespace korvane::profile
