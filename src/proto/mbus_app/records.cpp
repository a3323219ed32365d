#include "proto/mbus_app/records.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text.hpp"

namespace korvane::mbus {
namespace {

constexpr std::array<std::string_view, 4> kFunctions = {"instantaneous", "maximum", "minimum",
                                                        "error_value"};
constexpr uint8_t kIdleFiller = 0x2F;
constexpr uint8_t kManufacturerData = 0x0F;
constexpr uint8_t kMoreRecordsFollow = 0x1F;  // manufacturer data, more in the next answer
constexpr uint8_t kExtensionBit = 0x80;
constexpr uint8_t kEscapeFD = 0xFD;
constexpr uint8_t kEscapeFB = 0xFB;
constexpr uint8_t kPlainTextVIF = 0x7C;

// A byte as two upper-case hexadecimal digits, without building a string.
struct HexByte {
  std::array<char, 2> digits;
  std::string_view text() const { return {digits.data(), digits.size()}; }
};

HexByte hexByte(uint8_t b) {
  static constexpr char hex[] = "0123456789ABCDEF";
  return {{hex[b >> 4], hex[b & 0x0F]}};
}

std::string hexList(const Extensions& e) {
  std::vector<std::string> texts;
  for (uint8_t b : e.bytes()) texts.emplace_back(hexByte(b).text());
  return formatList(texts);
}

// Reads through the record data; nothing is read past its end.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> data) : data_(data) {}
  bool done() const { return pos_ >= data_.size(); }
  size_t pos() const { return pos_; }
  uint8_t next() { return data_[pos_++]; }
  // The next n bytes, or nullopt when fewer remain.
  std::optional<std::span<const uint8_t>> take(size_t n) {
    if (n > data_.size() - pos_) return std::nullopt;
    auto bytes = data_.subspan(pos_, n);
    pos_ += n;
    return bytes;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// The power of ten a multiplicative correction VIFE applies: 0x70-0x77 for
// 10^(n-6), 0x7D for 10^3.
std::optional<int> correctionExponent(uint8_t vife) {
  const uint8_t code = vife & 0x7F;
  if (code >= 0x70 && code <= 0x77) return (code & 0x07) - 6;
  if (code == 0x7D) return 3;
  return std::nullopt;
}

// `multiplier` times 10^exponent. A multiplier that is itself a power of ten
// stays the double nearest the exact power, so values keep dividing cleanly.
double scaledByPowerOfTen(double multiplier, int exponent) {
  auto power = [](int e) { return e >= 0 ? std::pow(10.0, e) : 1 / std::pow(10.0, -e); };
  if (multiplier > 0) {
    const int own = static_cast<int>(std::lround(std::log10(multiplier)));
    if (power(own) == multiplier) return power(own + exponent);
  }
  return multiplier * power(exponent);
}

void readDIFEs(Cursor& in, uint8_t dif, Record& r) {
  uint8_t last = dif;
  for (size_t n = 0; (last & kExtensionBit) != 0 && !in.done(); ++n) {
    last = in.next();
    r.DIFE.push_back(last);
    const size_t storageShift = 1 + 4 * n;
    const size_t tariffShift = 2 * n;
    if (storageShift < 64) r.StorageNo += uint64_t{last & 0x0Fu} << storageShift;
    if (tariffShift < 64) r.Tariff += uint64_t{(last >> 4) & 0x03u} << tariffShift;
    if (n < 64) r.Subunit += uint64_t{(last >> 6) & 0x01u} << n;
  }
}

// Reads the VIF, its plain-text unit and its VIFEs into `r`; nullopt when the
// data ends before the record's meaning is known.
std::optional<VIFInfo> readVIFs(Cursor& in, Record& r) {
  const uint8_t vif = in.next();
  r.VIF = vif;
  uint8_t last = vif;
  VIFInfo info;
  if (vif == kEscapeFD || vif == kEscapeFB) {
    if (in.done()) return std::nullopt;
    last = in.next();
    r.VIFE.push_back(last);
    info = vif == kEscapeFD ? decodeFDVIFE(last) : decodeFBVIFE(last);
    if (info.unknown()) r.VIFRaw = fmt::format("0x{:02X}/0x{:02X}", vif, last & 0x7F);
  } else {
    info = decodeVIF(vif);  // 0xFF reads as 0x7F, "manufacturer_specific"
    if (info.unknown()) r.VIFRaw = fmt::format("0x{:02X}", vif & 0x7F);
  }
  r.Quantity = info.Quantity;
  r.Unit = info.Unit;
  // A plain-text VIF carries its unit right after it, before any VIFE.
  if ((vif & 0x7F) == kPlainTextVIF) {
    if (in.done()) return std::nullopt;
    const auto unit = in.take(in.next());
    if (!unit) return std::nullopt;
    r.Unit = decodeText(*unit);
  }
  while ((last & kExtensionBit) != 0 && !in.done()) {
    last = in.next();
    r.VIFE.push_back(last);
    if (const auto exponent = correctionExponent(last)) {
      info.Multiplier = scaledByPowerOfTen(info.Multiplier, *exponent);
    }
  }
  return info;
}

std::optional<DataField> readDataField(Cursor& in, uint8_t field) {
  if (field != kVariableLength) return fixedDataField(field);
  if (in.done()) return std::nullopt;
  return variableDataField(in.next());
}

std::string valueText(const RecordValue& v) {
  struct {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return formatG(d); }
    std::string operator()(const std::string& s) const { return s; }
  } visitor;
  return std::visit(visitor, v);
}

void writeHexList(json::Writer& w, json::Key key, const Extensions& e) {
  w.key(key);
  w.beginArray();
  for (uint8_t b : e.bytes()) w.value(hexByte(b).text());
  w.endArray();
}

}  // namespace

void Extensions::push_back(uint8_t b) {
  if (spill_.empty() && count_ < kInline) {
    inline_[count_++] = b;
    return;
  }
  if (spill_.empty()) spill_.assign(inline_.begin(), inline_.begin() + count_);
  spill_.push_back(b);
}

bool Extensions::operator==(const Extensions& o) const {
  return std::ranges::equal(bytes(), o.bytes());
}

std::vector<Record> parseRecords(std::span<const uint8_t> data) {
  bool moreFollow = false;
  return parseRecords(data, moreFollow);
}

namespace {

// Walks the records of `data`, handing each to `onRecord` with its decoded
// value or the error reading it gave, and where its bytes lie.
template <class OnRecord>
void walkRecords(std::span<const uint8_t> data, bool& moreFollow, OnRecord&& onRecord) {
  moreFollow = false;
  Cursor in(data);
  while (!in.done()) {
    const size_t start = in.pos();
    const uint8_t dif = in.next();
    if (dif == kIdleFiller) continue;
    moreFollow = dif == kMoreRecordsFollow;
    if (dif == kManufacturerData || dif == kMoreRecordsFollow) break;

    Record r;
    const uint8_t field = dif & 0x0F;
    r.DataFunction = kFunctions[(dif >> 4) & 0x03];
    r.StorageNo = (dif >> 6) & 0x01;
    r.DIF = dif;
    readDIFEs(in, dif, r);
    if (in.done()) break;
    const auto vif = readVIFs(in, r);
    if (!vif) break;
    const size_t dataStart = in.pos();
    const auto dataField = readDataField(in, field);
    if (!dataField) break;
    const auto bytes = in.take(dataField->Length);
    if (!bytes) break;
    const RecordBytes where{.Header = data.subspan(start, dataStart - start),
                            .Data = data.subspan(dataStart, in.pos() - dataStart)};
    onRecord(std::move(r), *bytes, field, *dataField, *vif, where);
  }
}

}  // namespace

std::vector<Record> parseRecords(std::span<const uint8_t> data, bool& moreFollow) {
  std::vector<Record> records;
  // About one record per six bytes (DIF, VIF, four data bytes) saves the
  // reallocations of a growing list.
  records.reserve(data.size() / 6 + 1);
  walkRecords(data, moreFollow,
              [&records](Record r, std::span<const uint8_t> bytes, uint8_t field,
                         const DataField& dataField, const VIFInfo& vif, const RecordBytes&) {
                auto value = decodeValue(bytes, field, dataField.Coding, vif);
                if (value) {
                  r.Value = std::move(*value);
                } else {
                  r.Error =
                      fmt::format("0x{:02X}: {}", fmt::join(bytes, ""), value.error().message());
                }
                records.push_back(std::move(r));
              });
  return records;
}

std::vector<RecordBytes> recordLayout(std::span<const uint8_t> data) {
  std::vector<RecordBytes> layout;
  bool moreFollow = false;
  walkRecords(data, moreFollow,
              [&layout](const Record&, std::span<const uint8_t>, uint8_t, const DataField&,
                        const VIFInfo&, const RecordBytes& where) { layout.push_back(where); });
  return layout;
}

void Record::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.member("data_function", DataFunction);
  w.member("quantity", Quantity);
  if (!Unit.empty()) w.member("unit", Unit);
  w.key("value");
  writeRecordValue(w, Value);
  if (!VIFRaw.empty()) w.member("vif_raw", VIFRaw);
  if (!Error.empty()) w.member("error", Error);
  w.member("storage_no", StorageNo);
  w.member("tariff", Tariff);
  if (Subunit != 0) w.member("subunit", Subunit);
  w.member("dif", hexByte(DIF).text());
  if (!DIFE.empty()) writeHexList(w, "dife", DIFE);
  w.member("vif", hexByte(VIF).text());
  if (!VIFE.empty()) writeHexList(w, "vife", VIFE);
  w.endObject();
}

std::string Record::text() const {
  const std::array<std::string, 12> fields = {std::string(DataFunction),
                                              std::string(Quantity),
                                              Unit,
                                              valueText(Value),
                                              VIFRaw,
                                              Error,
                                              std::to_string(StorageNo),
                                              std::to_string(Tariff),
                                              std::string(hexByte(DIF).text()),
                                              hexList(DIFE),
                                              std::string(hexByte(VIF).text()),
                                              hexList(VIFE)};
  return formatRecord(fields);
}

}  // namespace korvane::mbus
