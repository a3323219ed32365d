#pragma once

// What a value information field means: the EN 13757-3 primary VIF table and
// the two extension tables after the escapes 0xFD and 0xFB. The quantity keys,
// units and multipliers appear verbatim in the decoded JSON.

#include <cstdint>
#include <string_view>

namespace korvane::mbus {

// How a record's data bytes are read beyond the data field's own coding.
enum class ValueKind { Number, Date, DateTime, Text };

struct VIFInfo {
  std::string_view Quantity;  // "unknown" when the code has no entry
  std::string_view Unit;      // may be empty
  ValueKind Kind = ValueKind::Number;
  double Multiplier = 1;

  bool unknown() const { return Quantity == "unknown"; }
};

// Primary table; bit 7 (the extension bit) is ignored.
VIFInfo decodeVIF(uint8_t vif);
// Table for the first VIFE after VIF 0xFD; bit 7 is ignored.
VIFInfo decodeFDVIFE(uint8_t vife);
// Table for the first VIFE after VIF 0xFB; bit 7 is ignored.
VIFInfo decodeFBVIFE(uint8_t vife);

}  // namespace korvane::mbus
