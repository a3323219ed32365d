#pragma once

// The data records of an EN 13757-3 variable-data answer: DIF and DIFEs
// (function, storage number, tariff), VIF and VIFEs (quantity, unit, scale)
// and the decoded value.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "proto/mbus_app/values.hpp"

namespace korvane::mbus {

// The DIFEs or the VIFEs of one record, in order. EN 13757-3 allows ten of
// each; that many are kept inside the record, so decoding a record needs no
// allocation, and a longer (broken) chain moves to the heap.
class Extensions {
 public:
  Extensions() = default;
  Extensions(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) push_back(b);
  }
  void push_back(uint8_t b);
  std::span<const uint8_t> bytes() const {
    return spill_.empty() ? std::span<const uint8_t>(inline_.data(), count_) : spill_;
  }
  bool empty() const { return bytes().empty(); }
  bool operator==(const Extensions& o) const;

 private:
  static constexpr size_t kInline = 10;
  std::array<uint8_t, kInline> inline_{};
  uint8_t count_ = 0;           // bytes in inline_
  std::vector<uint8_t> spill_;  // every byte, once there are more than fit inline
};

struct Record {
  std::string_view DataFunction;  // "instantaneous", "maximum", "minimum", "error_value"
  std::string_view Quantity;      // from the VIF tables
  std::string Unit;
  RecordValue Value;
  std::string VIFRaw;  // code of an unknown VIF or VIFE: "0x%02X", "0xFD/0x%02X", "0xFB/0x%02X"
  std::string Error;   // why the value could not be decoded
  uint64_t StorageNo = 0;
  uint64_t Tariff = 0;
  uint64_t Subunit = 0;  // the device unit of the DIFEs: parts of one meter told apart
  uint8_t DIF = 0;
  Extensions DIFE;
  uint8_t VIF = 0;
  Extensions VIFE;

  // Keys in field order, bytes as upper-case hexadecimal ("dif":"0C");
  // "unit", "vif_raw", "error", "dife" and "vife" left out when empty,
  // "subunit" when 0.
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

// Where one record lies in the record data: its DIF, DIFEs, VIF and VIFEs
// (with the unit of a plain-text VIF), then its data bytes (after the length
// byte of variable-length data, which counts as data).
struct RecordBytes {
  std::span<const uint8_t> Header;
  std::span<const uint8_t> Data;
};

// The records of `data` as parseRecords reads them, by where their bytes lie.
std::vector<RecordBytes> recordLayout(std::span<const uint8_t> data);

}  // namespace korvane::mbus
