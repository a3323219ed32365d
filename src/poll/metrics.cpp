/*
 * Collects counters for polled devices and groups in two maps and turns them into Prometheus text
 * on demand. Reads, Pass and Missed add to an entry as passes happen, Keep removes entries that a
 * reload left out, and Render walks both maps and the delivery figures handed to it. One mutex
 * guards the maps, so a scrape sees no half-made update. Keys are masked before they are stored,
 * so Render prints them without masking them again.
 */
#include "poll/metrics.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <set>

#include "base/url.hpp"

namespace korvane::poll {

namespace {

// The upper bounds of the pass duration histogram, in seconds: from a
// TCP device's few milliseconds to a long M-Bus bus at 300 baud.
constexpr std::array<double, 15> durationBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                                    2.5,   5,    10,    30,   60,  120,  300};

// A label value as the text format wants it: backslash, quote and line end
// escaped.
std::string labelValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    // An unescaped quote would end the label value early, so a"b goes out as a\"b; a raw line end
    // would split the sample in two.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the text piece by piece. The format wants all samples of a family together below its HELP
// and TYPE lines, so the caller writes a family once, then its samples, before starting the next.
class Writer {
 public:
  // The HELP and TYPE lines of a family.
  void family(std::string_view name, std::string_view type, std::string_view help) {
    fmt::format_to(std::back_inserter(out_), "# HELP {} {}\n# TYPE {} {}\n", name, help, name,
                   type);
  }
  // One sample; `labels` is `name="value"` pairs already joined, or empty.
  template <class V>
  void sample(std::string_view name, std::string_view labels, V value) {
    if (labels.empty()) {
      fmt::format_to(std::back_inserter(out_), "{} {}\n", name, value);
    } else {
      fmt::format_to(std::back_inserter(out_), "{}{{{}}} {}\n", name, labels, value);
    }
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string label(std::string_view name, std::string_view value) {
  return fmt::format("{}=\"{}\"", name, labelValue(value));
}

double seconds(WallTime t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

void Metrics::Reads(std::string_view uri, int ok, int failed, WallTime at) {
  const std::string name = redactURLText(uri);
  const std::lock_guard lock(mu_);
  Device& d = devices_[name];
  d.ok += static_cast<uint64_t>(ok);
  d.failed += static_cast<uint64_t>(failed);
  // Up follows this pass alone, while the last success outlives failed passes: with ok 0 and
  // failed 3 the device goes down, its failed count grows by 3 and the earlier time stays.
  d.up = ok > 0;
  if (ok > 0) d.lastSuccess = at;
}

Metrics::Group& Metrics::group(std::string_view name) {
  auto it = groups_.find(name);
  if (it == groups_.end()) {
    it = groups_.emplace(redactURLText(name), Group{}).first;
    it->second.buckets.assign(durationBuckets.size(), 0);
  }
  return it->second;
}

void Metrics::Pass(std::string_view name, Duration elapsed) {
  const double s = std::chrono::duration<double>(elapsed).count();
  const std::lock_guard lock(mu_);
  Group& g = group(name);
  for (size_t i = 0; i < durationBuckets.size(); ++i) {
    // Counts the pass under the first bound that holds it, and only there: 0.3 s misses 0.25 and
    // lands under 0.5. A pass over 300 s finds no bucket and shows only in count and sum.
    if (s <= durationBuckets[i]) {
      ++g.buckets[i];
      break;
    }
  }
  ++g.count;
  g.sum += s;
}

void Metrics::Missed(std::string_view name, int64_t ticks) {
  const std::lock_guard lock(mu_);
  group(name).missed += static_cast<uint64_t>(ticks);
}

void Metrics::Keep(std::span<const std::string> uris, std::span<const std::string> groups) {
  // Both lists are masked as the map keys are, or a URI with a password would match no key and its
  // device would be dropped. Building the sets before locking keeps the locked part short.
  std::set<std::string, std::less<>> devices;
  for (const std::string& uri : uris) devices.insert(redactURLText(uri));
  std::set<std::string, std::less<>> buses;
  for (const std::string& g : groups) buses.insert(redactURLText(g));
  const std::lock_guard lock(mu_);
  // An erased entry takes its counters along; a device that is polled again later starts from
  // zero.
  std::erase_if(devices_, [&](const auto& d) { return !devices.contains(d.first); });
  std::erase_if(groups_, [&](const auto& g) { return !buses.contains(g.first); });
}

std::string Metrics::Render(std::span<const DeliveryStats> deliveries) const {
  Writer w;
  w.family("korvane_build_info", "gauge", "The korvane build serving these metrics.");
  w.sample("korvane_build_info",
           label("version", build_.version) + "," + label("commit", build_.commit), 1);

  // Held to the end, so the group and device families below describe one state of the maps. The
  // build labels above need no lock, since build_ is const.
  const std::lock_guard lock(mu_);
  w.family("korvane_poll_cycle_duration_seconds", "histogram",
           "How long a group's pass over its devices took.");
  for (const auto& [name, g] : groups_) {
    const std::string group = label("group", name);
    // The format's buckets are cumulative while the stored ones are not, so the running sum is
    // made here: stored 2, 0, 3 is written as 2, 2, 5.
    uint64_t below = 0;
    for (size_t i = 0; i < durationBuckets.size(); ++i) {
      below += g.buckets[i];
      w.sample("korvane_poll_cycle_duration_seconds_bucket",
               group + "," + label("le", fmt::format("{}", durationBuckets[i])), below);
    }
    // The last bucket takes the total count, which includes passes longer than the largest bound,
    // so +Inf and count agree.
    w.sample("korvane_poll_cycle_duration_seconds_bucket", group + ",le=\"+Inf\"", g.count);
    w.sample("korvane_poll_cycle_duration_seconds_sum", group, g.sum);
    w.sample("korvane_poll_cycle_duration_seconds_count", group, g.count);
  }
  w.family("korvane_poll_ticks_missed_total", "counter",
           "Ticks a group skipped because its previous pass was still under way.");
  for (const auto& [name, g] : groups_) {
    w.sample("korvane_poll_ticks_missed_total", label("group", name), g.missed);
  }
  w.family("korvane_poll_reads_total", "counter", "Addresses read, by device and result.");
  for (const auto& [name, d] : devices_) {
    const std::string device = label("device", name);
    w.sample("korvane_poll_reads_total", device + ",result=\"ok\"", d.ok);
    w.sample("korvane_poll_reads_total", device + ",result=\"failed\"", d.failed);
  }
  w.family("korvane_poll_device_up", "gauge",
           "1 when the device's last pass read at least one of its addresses.");
  for (const auto& [name, d] : devices_) {
    w.sample("korvane_poll_device_up", label("device", name), d.up ? 1 : 0);
  }
  w.family("korvane_poll_device_last_success_timestamp_seconds", "gauge",
           "When the device last answered, in seconds since the epoch.");
  for (const auto& [name, d] : devices_) {
    // A device that has not yet answered gets no sample, as a zero would read as a success in
    // 1970. The time goes out with three decimals.
    if (d.lastSuccess) {
      w.sample("korvane_poll_device_last_success_timestamp_seconds", label("device", name),
               fmt::format("{:.3f}", seconds(*d.lastSuccess)));
    }
  }

  // Writes a family with one sample per delivery; `value` picks the field. It suits families whose
  // only label is the link, so dropped messages and link state, which carry a second label, have
  // loops of their own.
  const auto perLink = [&](std::string_view name, std::string_view type, std::string_view help,
                           auto value) {
    w.family(name, type, help);
    for (const DeliveryStats& s : deliveries) w.sample(name, label("link", s.link), value(s));
  };
  perLink("korvane_poll_messages_published_total", "counter",
          "Messages taken into the outbox for the server.",
          [](const DeliveryStats& s) { return s.published; });
  perLink("korvane_poll_messages_confirmed_total", "counter",
          "Messages the server confirmed, and so out of the outbox.",
          [](const DeliveryStats& s) { return s.confirmed; });
  perLink("korvane_poll_messages_resent_total", "counter",
          "Messages sent again after a lost connection or a missing confirmation.",
          [](const DeliveryStats& s) { return s.resent; });
  w.family("korvane_poll_messages_dropped_total", "counter",
           "Messages not taken: the outbox reached its bound, or the server can never carry "
           "them.");
  for (const DeliveryStats& s : deliveries) {
    w.sample("korvane_poll_messages_dropped_total", label("link", s.link) + ",reason=\"bound\"",
             s.droppedBound);
    w.sample("korvane_poll_messages_dropped_total", label("link", s.link) + ",reason=\"refused\"",
             s.droppedRefused);
  }
  perLink("korvane_poll_outbox_bytes", "gauge",
          "Subjects and payloads held until the server confirms them.",
          [](const DeliveryStats& s) { return s.outboxBytes; });
  w.family("korvane_poll_link_up", "gauge", "1 while the link to the server is connected.");
  for (const DeliveryStats& s : deliveries) {
    w.sample("korvane_poll_link_up",
             label("link", s.link) + "," + label("server", redactURLText(s.server)), s.up ? 1 : 0);
  }
  perLink("korvane_poll_link_reconnects_total", "counter", "Connections to the server made again.",
          [](const DeliveryStats& s) { return s.reconnects; });
  return w.take();
}

}  // namespace korvane::poll
