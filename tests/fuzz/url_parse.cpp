// Arbitrary text through the URL, duration and number parsers. Whatever they
// accept must survive being written back and read again unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace {

using namespace korvane;

void require(bool ok) {
  if (!ok) abort();
}

// `b` read back from `a` written out. A relative path whose first segment
// holds a colon is written with "./" in front, so that it is no scheme.
bool sameUrl(const Url& a, const Url& b, std::string_view written) {
  bool dotted = written.starts_with("./") && !a.path.starts_with("./");
  return a.scheme == b.scheme && a.opaque == b.opaque && a.user == b.user &&
         a.password == b.password && a.host == b.host &&
         (dotted ? "./" + a.path : a.path) == b.path && a.rawQuery == b.rawQuery &&
         a.fragment == b.fragment;
}

void checkUrl(std::string_view text) {
  auto url = parseUrl(text);
  if (!url) return;
  (void)url->hostname();
  (void)url->port();
  (void)url->queryParam("unit");
  std::string encoded = url->encodedQuery();
  // The encoder's output is its own fixed point.
  Url requery;
  requery.rawQuery = encoded;
  require(requery.encodedQuery() == encoded);
  std::string written = url->toString();
  auto again = parseUrl(written);
  require(again.has_value() && sameUrl(*url, *again, written));
  auto masked = parseUrl(url->redacted());
  require(masked.has_value() && masked->password == (url->password ? "xxxxx" : url->password));
}

void checkDuration(std::string_view text) {
  auto d = parseDuration(text);
  if (!d) return;
  auto again = parseDuration(formatDuration(*d));
  require(again.has_value() && *again == *d);
}

bool sameFloat(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

void checkNumbers(std::string_view text) {
  if (auto i = parseInt(text, 0, 64)) require(parseInt(std::to_string(*i)).value() == *i);
  if (auto u = parseUint(text, 0, 64)) require(parseUint(std::to_string(*u)).value() == *u);
  if (auto f = parseFloat(text, 64)) {
    require(sameFloat(parseFloat(formatG(*f)).value(), *f));
    if (auto json = json::write(*f)) require(sameFloat(parseFloat(*json).value(), *f));
  }
  if (auto f = parseFloat(text, 32)) {
    auto single = static_cast<float>(*f);
    require(sameFloat(parseFloat(formatG32(single), 32).value(), *f));
    if (auto json = json::write(single)) {
      require(sameFloat(parseFloat(*json, 32).value(), *f));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkUrl(text);
  checkDuration(text);
  checkNumbers(text);
  (void)quote(text);
  (void)json::write(text);
  return 0;
}
