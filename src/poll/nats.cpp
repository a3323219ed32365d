/*
 * Turns the nats section into NatsSettings and masks NATS URLs for display. natsSettings copies
 * the URL and credentials as they are, while the waits, the JetStream switch and the stream are
 * checked, and the first bad one ends it with an error.
 */
#include "poll/nats.hpp"

#include <vector>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "poll/split.hpp"
#include "poll/switch.hpp"

namespace korvane::poll {

namespace {

using std::chrono::milliseconds;

// A duration setting of the section in milliseconds, from `min` to `max`.
Result<int64_t> parseWait(std::string_view key, const std::string& text, int64_t unset,
                          Duration min, Duration max) {
  if (text.empty()) return unset;
  auto d = parseDuration(text);
  // Both limits are allowed: for ping_interval 100ms gives 100 and 1h gives 3600000, while 50ms is
  // refused. An empty text has already returned the default.
  if (!d || *d < min || *d > max) {
    return fail(errorf("invalid nats {} {}: want a duration from {} to {}", key, quote(text),
                       formatDuration(min), formatDuration(max)));
  }
  return std::chrono::duration_cast<milliseconds>(*d).count();
}

}  // namespace

Result<NatsSettings> natsSettings(const PollNATSConfig& c) {
  NatsSettings s{
      .url = c.url, .creds = c.creds, .nkey = c.nkey, .user = c.user, .password = c.password};
  s.pingIntervalMs = TRY(parseWait("ping_interval", c.pingInterval, defaultPingIntervalMs,
                                   milliseconds(100), std::chrono::hours(1)));
  s.ackWaitMs = TRY(parseWait("ack_wait", c.ackWait, defaultAckWaitMs, milliseconds(100),
                              std::chrono::minutes(5)));
  s.jetstream = TRY(parseSwitch("nats jetstream", c.jetstream));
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
    // An item that does not parse is replaced whole, as its password could not be found and
    // masked.
    out += parsed ? parsed->redacted() : "(redacted)";
  }
  return out;
}

}  // namespace korvane::poll
