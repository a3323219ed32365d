#pragma once

// Decoding an M-Bus long frame that carries an EN 13757-3 variable-data
// answer (CI 0x72): the meter's identity from the fixed header and its data
// records. A malformed frame is an error; trouble inside the records never
// is (the record carries an error text, or the list ends).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "proto/client.hpp"
#include "proto/mbus/records.hpp"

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

// Decodes a whole long frame (68 L L 68 C A CI data CS 16). Yields nullopt,
// without error, for a well-formed frame whose CI is not 0x72.
Result<std::optional<DecodedFrame>> DecodeFrame(std::span<const uint8_t> frame);

// "ABC" from the two manufacturer bytes of a header (low byte first).
std::string decodeMfr(uint8_t lo, uint8_t hi);

// The fixed 12-byte header and the records after the CI byte.
Result<DecodedFrame> decodeVariable(std::span<const uint8_t> payload);

}  // namespace korvane::mbus
