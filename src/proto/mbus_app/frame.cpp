#include "proto/mbus_app/frame.hpp"

#include <fmt/format.h>

#include <array>

#include "base/text.hpp"
#include "proto/mbus_app/medium.hpp"

namespace korvane::mbus {

std::string decodeBCDID(std::span<const uint8_t, 4> id) {
  return fmt::format("{:02X}{:02X}{:02X}{:02X}", id[3], id[2], id[1], id[0]);
}

std::string decodeMfr(uint8_t lo, uint8_t hi) {
  const unsigned m = unsigned{lo} | unsigned{hi} << 8;
  return {static_cast<char>(0x40 + ((m >> 10) & 0x1F)), static_cast<char>(0x40 + ((m >> 5) & 0x1F)),
          static_cast<char>(0x40 + (m & 0x1F))};
}

Result<DecodedFrame> decodeVariable(std::span<const uint8_t> payload) {
  if (payload.size() < kDataHeaderSize) {
    return fail(errorf("variable frame header too short ({} bytes, need 12)", payload.size()));
  }
  DecodedFrame f;
  f.ID = decodeBCDID(payload.first<4>());
  f.Manufacturer = decodeMfr(payload[4], payload[5]);
  f.Version = payload[6];
  f.Medium = decodeMedium(payload[7]);
  f.AccessNo = payload[8];
  f.Status = payload[9];
  // Bytes 10 and 11 are the signature, unused in answers.
  f.Records = parseRecords(payload.subspan(kDataHeaderSize), f.MoreRecordsFollow);
  return f;
}

void DecodedFrame::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.member("primary_addr", PrimaryAddr);
  w.member("id", ID);
  w.member("manufacturer", Manufacturer);
  w.member("version", Version);
  w.member("medium", Medium);
  w.member("access_no", AccessNo);
  w.member("status", Status);
  w.key("records");
  if (Records.empty()) {
    w.value(nullptr);
  } else {
    w.beginArray();
    for (const Record& r : Records) w.value(r);
    w.endArray();
  }
  w.endObject();
}

std::string DecodedFrame::text() const {
  std::vector<std::string> records;
  records.reserve(Records.size());
  for (const Record& r : Records) records.push_back(r.text());
  const std::array<std::string, 8> fields = {std::to_string(PrimaryAddr),
                                             ID,
                                             Manufacturer,
                                             std::to_string(Version),
                                             Medium,
                                             std::to_string(AccessNo),
                                             std::to_string(Status),
                                             formatList(records)};
  return formatRecord(fields);
}

proto::RecordView DecodedFrame::at(size_t i) const {
  const Record& r = Records.at(i);
  proto::RecordView v{
      .DIF = r.DIF, .DIFE = r.DIFE.bytes(), .VIF = r.VIF, .VIFE = r.VIFE.bytes(), .Error = r.Error};
  std::visit([&v](const auto& value) { v.Value = value; }, r.Value);
  return v;
}

}  // namespace korvane::mbus
