/*
 * Rebuilds full record data from compact frames. Learning stores the header bytes of each record
 * under the meter and the CRC over those headers; expanding looks that pair up and puts each
 * header back in front of its share of the data. The CRC over the rebuilt records then decides
 * whether the result is returned.
 */
#include "proto/wmbus/compact.hpp"

#include "proto/mbus_app/records.hpp"
#include "proto/mbus_app/values.hpp"
#include "proto/wmbus/crc.hpp"

namespace korvane::wmbus {
namespace {

// Formats kept at most: telegrams of made-up meters (noise that passed a
// weak checksum, a flood) must not grow them for ever; the real meters'
// come back with their next full telegrams.
constexpr size_t kMaxFormats = 16384;

struct Flattened {
  std::vector<uint8_t> headers;
  std::vector<uint8_t> records;
};

Flattened flatten(std::span<const uint8_t> records) {
  Flattened f;
  for (const mbus::RecordBytes& r : mbus::recordLayout(records)) {
    f.headers.insert(f.headers.end(), r.Header.begin(), r.Header.end());
    f.records.insert(f.records.end(), r.Header.begin(), r.Header.end());
    f.records.insert(f.records.end(), r.Data.begin(), r.Data.end());
  }
  return f;
}

}  // namespace

std::pair<uint16_t, uint16_t> compactSignature(std::span<const uint8_t> records) {
  const Flattened f = flatten(records);
  return {crc16(f.headers), crc16(f.records)};
}

void CompactFormats::learn(const std::string& meter, std::span<const uint8_t> records) {
  Format format;
  std::vector<uint8_t> headers;
  for (const mbus::RecordBytes& r : mbus::recordLayout(records)) {
    format.emplace_back(r.Header.begin(), r.Header.end());
    headers.insert(headers.end(), r.Header.begin(), r.Header.end());
  }
  if (format.empty()) return;
  // At the limit all formats go, this meter's others included; until they are learned again,
  // expand returns nullopt for them.
  if (formats_.size() >= kMaxFormats) formats_.clear();
  formats_.insert_or_assign({meter, crc16(headers)}, std::move(format));
}

std::optional<Result<std::vector<uint8_t>>> CompactFormats::expand(
    const std::string& meter, uint16_t signature, uint16_t recordsCRC,
    std::span<const uint8_t> data) const {
  const auto found = formats_.find({meter, signature});
  if (found == formats_.end()) return std::nullopt;
  std::vector<uint8_t> out;
  size_t pos = 0;
  for (const std::vector<uint8_t>& header : found->second) {
    // The low four bits of the first header byte, the DIF, give the data's coding: 0x04 is a
    // 32-bit integer, four bytes long.
    const uint8_t field = header[0] & 0x0F;
    size_t length = 0;
    if (field == mbus::kVariableLength) {
      const auto lvar = pos < data.size() ? mbus::variableDataField(data[pos]) : std::nullopt;
      // Stops with the records incomplete and leaves the verdict to the CRC comparison below.
      if (!lvar) break;
      // The length byte is itself part of the data: one announcing 5 characters takes up 6 bytes.
      length = 1 + lvar->Length;
    } else {
      length = mbus::fixedDataField(field).Length;
    }
    // This test keeps pos within the data, so the subtraction cannot wrap. With 6 bytes, pos 4 and
    // length 4, only 2 are left and the frame fails.
    if (length > data.size() - pos) {
      return Result<std::vector<uint8_t>>(
          fail(errorf("compact frame: {} data bytes are fewer than its format 0x{:04X} needs",
                      data.size(), signature)));
    }
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(pos),
               data.begin() + static_cast<ptrdiff_t>(pos + length));
    pos += length;
  }
  if (crc16(out) != recordsCRC) {
    return Result<std::vector<uint8_t>>(fail(errorf(
        "compact frame: the records CRC does not check against format 0x{:04X}", signature)));
  }
  return Result<std::vector<uint8_t>>(std::move(out));
}

}  // namespace korvane::wmbus
