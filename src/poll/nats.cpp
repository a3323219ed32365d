#include "poll/nats.hpp"

#include <vector>

#include "base/url.hpp"
#include "poll/split.hpp"

namespace korvane::poll {

std::string redactNATSURL(std::string_view text) {
  std::string out;
  const std::vector<std::string_view> items = splitTrimmed(text);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    auto parsed = parseUrl(items[i]);
    out += parsed ? parsed->redacted() : "(redacted)";
  }
  return out;
}

}  // namespace korvane::poll
