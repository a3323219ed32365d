/*
 * Turns configured texts and profile addresses into byte patterns, finds the first record that
 * fits one, and reduces a record or decoded value to a double. Extract rules and M-Bus points end
 * in the same RecordPattern, so matchRecord serves both. A bad text does not stop the building of
 * an extract rule or M-Bus point: it yields a pattern that matches nothing, or a stored error.
 */
#include "poll/match.hpp"

#include <algorithm>
#include <variant>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "profile/matcher.hpp"
#include "proto/addr.hpp"

namespace korvane::poll {

namespace {

// The bytes of the texts, or nullopt when one is no byte.
std::optional<std::vector<uint8_t>> hexBytes(std::span<const std::string> texts) {
  std::vector<uint8_t> bytes;
  for (const std::string& t : texts) {
    const std::optional<uint8_t> b = hexByte(t);
    if (!b) return std::nullopt;
    bytes.push_back(*b);
  }
  return bytes;
}

// A point's M-Bus address as its pattern: every byte given, the extension
// lists exactly (none given: the record has none).
Result<RecordPattern> pointPattern(std::string_view addr) {
  profile::MBusMatcher m = TRY(profile::ParseMBusMatcher(addr));
  return RecordPattern{.dif = m.DIF,
                       .dife = std::move(m.DIFE),
                       .vif = m.VIF,
                       .vife = std::move(m.VIFE),
                       .bytes = true};
}

}  // namespace

RecordPattern recordPattern(const ExtractConf& rule) {
  RecordPattern p;
  const std::optional<uint8_t> vif = hexByte(rule.vif);
  // The 0 is only a filler: with bytes false, matchRecord gives up before comparing it, so an
  // empty or malformed vif never matches a record whose VIF is 0.
  p.vif = vif.value_or(0);
  p.bytes = vif.has_value();
  // An empty text leaves the field nullopt, which matches anything, while a malformed one clears
  // bytes and disables the whole rule.
  if (!rule.dif.empty()) {
    p.dif = hexByte(rule.dif);
    p.bytes = p.bytes && p.dif;
  }
  if (!rule.dife.empty()) {
    p.dife = hexBytes(rule.dife);
    p.bytes = p.bytes && p.dife;
  }
  if (!rule.vife.empty()) {
    p.vife = hexBytes(rule.vife);
    p.bytes = p.bytes && p.vife;
  }
  return p;
}

std::vector<ExtractRule> extractRules(std::span<const ExtractConf> confs) {
  std::vector<ExtractRule> rules;
  rules.reserve(confs.size());
  for (const ExtractConf& c : confs) rules.push_back({c, recordPattern(c)});
  return rules;
}

Result<ProfileRules> profileRules(profile::Profile prof) {
  ProfileRules rules{.profile = std::move(prof), .points = {}};
  rules.points.reserve(rules.profile.Points.size());
  // Iterates the copy in rules, since prof has been moved from.
  for (const auto& [name, point] : rules.profile.Points) {
    ProfilePoint p{
        .name = name,
        .what = fmt::format("profile {} point {}", quote(rules.profile.Name), quote(name)),
        .where = proto::ReadSpec{}};
    if (rules.pointsAreAddresses()) {
      auto spec = addr::ParseReadSpec(point.Addr);
      if (!spec) return fail(wrapf(spec.error(), "{} addr {}", p.what, quote(point.Addr)));
      p.where = std::move(*spec);
    } else {
      // Stores the Result, error included, so one bad M-Bus address leaves the other points
      // usable.
      p.where = pointPattern(point.Addr);
    }
    rules.points.push_back(std::move(p));
  }
  return rules;
}

std::optional<proto::RecordView> matchRecord(std::span<const proto::RecordView> records,
                                             const RecordPattern& pattern) {
  if (!pattern.bytes) return std::nullopt;
  for (const proto::RecordView& r : records) {
    if (pattern.dif && *pattern.dif != r.DIF) continue;
    if (pattern.vif != r.VIF) continue;
    // Compares length as well as bytes: a pattern list of one byte rejects a record with two, and
    // an empty list accepts only a record with none.
    if (pattern.dife && !std::ranges::equal(*pattern.dife, r.DIFE)) continue;
    if (pattern.vife && !std::ranges::equal(*pattern.vife, r.VIFE)) continue;
    return r;
  }
  return std::nullopt;
}

std::optional<uint8_t> hexByte(std::string_view text) {
  if (text.size() != 2) return std::nullopt;
  const int hi = hexDigitValue(text[0]);
  const int lo = hexDigitValue(text[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  // "2F" gives hi 2 and lo 15, so 2 << 4 | 15 = 47.
  return static_cast<uint8_t>(hi << 4 | lo);
}

Result<double> recordNumber(const proto::RecordView& record) {
  // Integers beyond 2^53 may be rounded by the conversion to double.
  if (const int64_t* i = std::get_if<int64_t>(&record.Value)) return static_cast<double>(*i);
  if (const double* d = std::get_if<double>(&record.Value)) return *d;
  // Tested before the text, so the record's own error is the reason given when it has both.
  if (!record.Error.empty()) return fail(Error(std::string(record.Error)));
  if (const std::string_view* text = std::get_if<std::string_view>(&record.Value)) {
    return fail(errorf("text {}", quote(*text)));
  }
  return fail(Error("no value"));
}

Result<double> decodedNumber(const proto::Decoded& decoded) {
  if (const std::optional<double> n = proto::decodedFloat(decoded)) return *n;
  if (const bool* b = std::get_if<bool>(&decoded)) return *b ? 1.0 : 0.0;
  if (const auto* obj = std::get_if<std::shared_ptr<const proto::DecodedObject>>(&decoded);
      obj != nullptr && *obj != nullptr) {
    // An object without a number falls through to the last error, which quotes its text form.
    if (const std::optional<double> n = (*obj)->number()) return *n;
  }
  if (const std::string* text = std::get_if<std::string>(&decoded)) {
    return fail(errorf("text {}", quote(*text)));
  }
  if (std::holds_alternative<std::monostate>(decoded)) return fail(Error("no value"));
  return fail(errorf("not a number: {}", proto::decodedText(decoded)));
}

}  // namespace korvane::poll
