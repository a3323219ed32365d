#pragma once

// An EN 13757-3 variable-data answer as the decoder shows it: the meter's
// identity from the data header and its data records. Wired meters send it
// in a long frame, wireless meters in a telegram; both decode it here.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "proto/client.hpp"
#include "proto/mbus_app/records.hpp"

namespace korvane::mbus {

struct DecodedFrame : proto::DecodedObject, proto::RecordSet {
  uint8_t PrimaryAddr = 0;
  std::string ID;            // 8 hex digits, most significant first
  std::string Manufacturer;  // three letters
  uint8_t Version = 0;
  std::string Medium;  // name, or "0x%02X"
  uint8_t AccessNo = 0;
  uint8_t Status = 0;
  std::vector<Record> Records;  // JSON null when empty
  // The records ended with DIF 0x1F: the next telegram carries more (not shown).
  bool MoreRecordsFollow = false;

  void writeJSON(json::Writer& w) const override;
  std::string text() const override;
  const proto::RecordSet* records() const override { return this; }
  size_t size() const override { return Records.size(); }
  proto::RecordView at(size_t i) const override;
};

// The size of the data header in front of the records: ID, manufacturer,
// version, medium, access number, status and the signature (configuration word).
inline constexpr size_t kDataHeaderSize = 12;

// "ABC" from the two manufacturer bytes of a header (low byte first).
std::string decodeMfr(uint8_t lo, uint8_t hi);

// An identification number of 4 BCD bytes (least significant first) as its 8
// digits, most significant first; a non-decimal nibble shows as a hex letter.
std::string decodeBCDID(std::span<const uint8_t, 4> id);

// The fixed 12-byte header and the records after the CI byte.
Result<DecodedFrame> decodeVariable(std::span<const uint8_t> payload);

}  // namespace korvane::mbus
