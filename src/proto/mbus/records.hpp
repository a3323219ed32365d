#pragma once

// The data records of an EN 13757-3 variable-data answer: DIF and DIFEs
// (function, storage number, tariff), VIF and VIFEs (quantity, unit, scale)
// and the decoded value.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "proto/mbus/values.hpp"

namespace korvane::mbus {

struct Record {
  std::string DataFunction;  // "instantaneous", "maximum", "minimum", "error_value"
  std::string Quantity;
  std::string Unit;
  RecordValue Value;
  std::string VIFRaw;  // code of an unknown VIF or VIFE: "0x%02X", "0xFD/0x%02X", "0xFB/0x%02X"
  std::string Error;   // why the value could not be decoded
  uint64_t StorageNo = 0;
  uint64_t Tariff = 0;
  uint64_t Subunit = 0;  // the device unit of the DIFEs: parts of one meter told apart
  std::string DIFHex;
  std::vector<std::string> DIFEHex;
  std::string VIFHex;
  std::vector<std::string> VIFEHex;

  // Keys in field order; "unit", "vif_raw", "error", "dife" and "vife" left
  // out when empty, "subunit" when 0.
  void writeJSON(json::Writer& w) const;
  // "%v": the field values in braces.
  std::string text() const;
  bool operator==(const Record&) const = default;
};

// The records of `data` (the bytes after the 12-byte header), in order. A
// record that runs past the end, an unknown length byte, or DIF 0x0F or 0x1F
// (manufacturer-specific data follows) ends the list quietly.
std::vector<Record> parseRecords(std::span<const uint8_t> data);
// The same; `moreFollow` tells whether the list ended with DIF 0x1F, the
// meter's sign that its next telegram carries more records.
std::vector<Record> parseRecords(std::span<const uint8_t> data, bool& moreFollow);

}  // namespace korvane::mbus
