#pragma once

// Reading a data record's value from its data bytes: the codings of the DIF's
// data field (and of the length byte LVAR of variable-length data), integers,
// BCD, reals, texts, and the dates of the VIF's value kind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "base/json.hpp"
#include "proto/mbus_app/vif_tables.hpp"

namespace korvane::mbus {

// A record's value: none, an integer (multiplier exactly 1), a scaled number or a text.
using RecordValue = std::variant<std::monostate, int64_t, double, std::string>;

// null, the number, or the text.
void writeRecordValue(json::Writer& w, const RecordValue& v);

enum class DataCoding { None, Integer, Real, BCD, NegativeBCD, Text };

struct DataField {
  DataCoding Coding = DataCoding::None;
  size_t Length = 0;
};

// Data field 0xD: the length byte that follows the VIF chain decides.
inline constexpr uint8_t kVariableLength = 0x0D;

// The coding and length of a fixed data field (bits 0-3 of the DIF, not 0xD).
DataField fixedDataField(uint8_t field);
// The coding and length that an LVAR byte announces; nullopt for the reserved
// values, which end the record list.
std::optional<DataField> variableDataField(uint8_t lvar);

// Two's complement, least significant byte first, 1, 2, 3, 4, 6 or 8 bytes.
Result<int64_t> decodeSigned(std::span<const uint8_t> data);
// Two decimal digits per byte, least significant byte first; an F in the
// most significant nibble makes the value negative, any other non-decimal
// nibble is an error. At most 9 bytes, the longest that a data field or
// LVAR announces.
Result<int64_t> decodeBCD(std::span<const uint8_t> data);
// Characters stored last first; trailing zero bytes dropped, invalid UTF-8 as U+FFFD.
std::string decodeText(std::span<const uint8_t> data);

// The value of one record: `field` is the DIF's data field, `coding` how it
// (or LVAR) says to read the bytes, `vif` what the VIF chain means.
Result<RecordValue> decodeValue(std::span<const uint8_t> data, uint8_t field, DataCoding coding,
                                const VIFInfo& vif);

}  // namespace korvane::mbus
