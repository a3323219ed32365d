#include "poll/match.hpp"

#include <algorithm>
#include <variant>

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace korvane::poll {

std::optional<proto::RecordView> matchRecord(const proto::RecordSet& records,
                                             const ExtractConf& rule) {
  for (size_t i = 0; i < records.size(); ++i) {
    const proto::RecordView r = records.at(i);
    if (!rule.dif.empty() && hexByte(rule.dif) != r.DIF) continue;
    if (hexByte(rule.vif) != r.VIF) continue;
    if (!rule.dife.empty() && !hexByteSliceEqual(rule.dife, r.DIFE)) continue;
    if (!rule.vife.empty() && !hexByteSliceEqual(rule.vife, r.VIFE)) continue;
    return r;
  }
  return std::nullopt;
}

std::optional<uint8_t> hexByte(std::string_view text) {
  if (text.size() != 2) return std::nullopt;
  const int hi = hexDigitValue(text[0]);
  const int lo = hexDigitValue(text[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<uint8_t>(hi << 4 | lo);
}

bool hexByteSliceEqual(std::span<const std::string> texts, std::span<const uint8_t> bytes) {
  return std::equal(texts.begin(), texts.end(), bytes.begin(), bytes.end(),
                    [](const std::string& t, uint8_t b) { return hexByte(t) == b; });
}

std::optional<proto::RecordView> matchProfileRecord(const proto::RecordSet& records, uint8_t dif,
                                                    std::span<const uint8_t> dife, uint8_t vif,
                                                    std::span<const uint8_t> vife) {
  for (size_t i = 0; i < records.size(); ++i) {
    const proto::RecordView r = records.at(i);
    if (r.DIF == dif && r.VIF == vif && std::ranges::equal(r.DIFE, dife) &&
        std::ranges::equal(r.VIFE, vife)) {
      return r;
    }
  }
  return std::nullopt;
}

Result<double> recordNumber(const proto::RecordView& record) {
  if (const int64_t* i = std::get_if<int64_t>(&record.Value)) return static_cast<double>(*i);
  if (const double* d = std::get_if<double>(&record.Value)) return *d;
  if (!record.Error.empty()) return fail(Error(std::string(record.Error)));
  if (const std::string_view* text = std::get_if<std::string_view>(&record.Value)) {
    return fail(errorf("text {}", quote(*text)));
  }
  return fail(Error("no value"));
}

}  // namespace korvane::poll
