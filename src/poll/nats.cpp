#include "poll/nats.hpp"

#include <vector>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "poll/split.hpp"

namespace korvane::poll {

namespace {

constexpr Duration minPingInterval = std::chrono::milliseconds(100);
constexpr Duration maxPingInterval = std::chrono::hours(1);

Result<int64_t> parsePingInterval(const std::string& text) {
  if (text.empty()) return defaultPingIntervalMs;
  auto d = parseDuration(text);
  if (!d || *d < minPingInterval || *d > maxPingInterval) {
    return fail(errorf("invalid nats ping_interval {}: want a duration from {} to {}", quote(text),
                       formatDuration(minPingInterval), formatDuration(maxPingInterval)));
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(*d).count();
}

Result<bool> parseJetStream(const std::string& text) {
  if (text.empty() || text == "false") return false;
  if (text == "true") return true;
  return fail(errorf("invalid nats jetstream {}: want true or false", quote(text)));
}

}  // namespace

Result<NatsSettings> natsSettings(const PollNATSConfig& c) {
  NatsSettings s{
      .url = c.url, .creds = c.creds, .nkey = c.nkey, .user = c.user, .password = c.password};
  s.pingIntervalMs = TRY(parsePingInterval(c.pingInterval));
  s.jetstream = TRY(parseJetStream(c.jetstream));
  s.stream = c.stream;
  if (!s.stream.empty() && !s.jetstream) {
    return fail(errorf("nats stream {}: needs jetstream: true", quote(s.stream)));
  }
  return s;
}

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
