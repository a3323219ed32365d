#include "poll/match.hpp"

#include <algorithm>
#include <variant>

#include "base/text.hpp"

namespace korvane::poll {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const mbus::Record* matchRecord(std::span<const mbus::Record> records, const ExtractConf& rule) {
  for (const mbus::Record& r : records) {
    if (!rule.dif.empty() && hexByte(rule.dif) != r.DIF) continue;
    if (hexByte(rule.vif) != r.VIF) continue;
    if (!rule.dife.empty() && !hexByteSliceEqual(rule.dife, r.DIFE.bytes())) continue;
    if (!rule.vife.empty() && !hexByteSliceEqual(rule.vife, r.VIFE.bytes())) continue;
    return &r;
  }
  return nullptr;
}

std::optional<uint8_t> hexByte(std::string_view text) {
  if (text.size() != 2) return std::nullopt;
  const int hi = hexDigit(text[0]);
  const int lo = hexDigit(text[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<uint8_t>(hi << 4 | lo);
}

bool hexByteSliceEqual(std::span<const std::string> texts, std::span<const uint8_t> bytes) {
  return std::equal(texts.begin(), texts.end(), bytes.begin(), bytes.end(),
                    [](const std::string& t, uint8_t b) { return hexByte(t) == b; });
}

const mbus::Record* matchProfileRecord(std::span<const mbus::Record> records, uint8_t dif,
                                       std::span<const uint8_t> dife, uint8_t vif,
                                       std::span<const uint8_t> vife) {
  for (const mbus::Record& r : records) {
    if (r.DIF == dif && r.VIF == vif && std::ranges::equal(r.DIFE.bytes(), dife) &&
        std::ranges::equal(r.VIFE.bytes(), vife)) {
      return &r;
    }
  }
  return nullptr;
}

Result<double> recordNumber(const mbus::Record& record) {
  if (const int64_t* i = std::get_if<int64_t>(&record.Value)) return static_cast<double>(*i);
  if (const double* d = std::get_if<double>(&record.Value)) return *d;
  if (!record.Error.empty()) return fail(Error(record.Error));
  if (const std::string* text = std::get_if<std::string>(&record.Value)) {
    return fail(errorf("text {}", quote(*text)));
  }
  return fail(Error("no value"));
}

}  // namespace korvane::poll
