#include "poll/run.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "platform/signals.hpp"
#include "poll/config.hpp"
#include "poll/delivery.hpp"
#include "poll/dry_run.hpp"
#include "poll/jobs.hpp"
#include "poll/link_module.hpp"
#include "poll/ticker.hpp"

namespace korvane::poll {

namespace {

// Everything start-up prepares for the run.
struct Plan {
  PollConfig config;
  Duration interval{};
  Duration delay{};
  int concurrency = defaultConcurrency;
  NatsSettings nats;
  int64_t natsHoldBytes = defaultHoldBytes;
  std::optional<MqttSettings> mqtt;  // when the configuration has an mqtt section
  int64_t mqttHoldBytes = defaultHoldBytes;
  std::vector<DeviceJob> jobs;
};

Result<Duration> parseSetting(std::string_view name, const std::string& text) {
  auto d = parseDuration(text);
  if (!d) return fail(wrapf(d.error(), "invalid {} {}", name, quote(text)));
  return *d;
}

Result<int> parseConcurrency(const std::string& text) {
  if (text.empty()) return defaultConcurrency;
  auto n = parseInt(text, 10, 32);
  if (!n || *n < 1) {
    return fail(errorf("invalid concurrency {}: must be a positive integer", quote(text)));
  }
  return static_cast<int>(*n);
}

// A size in bytes: "65536", or with K, M or G (1024-based), optionally
// followed by "B" or "iB": "512KB", "8MB". The client takes at most 2 GiB - 1.
Result<int64_t> parseHoldLimit(std::string_view section, const std::string& text) {
  if (text.empty()) return defaultHoldBytes;
  const auto invalid = [section, &text] {
    return errorf("invalid {} hold_limit {}: want a size such as 8MB, 512KB or 65536 (bytes)",
                  section, quote(text));
  };
  const size_t digits = text.find_first_not_of("0123456789");
  auto number = parseInt(text.substr(0, digits), 10, 32);
  if (!number) return fail(invalid());
  const std::string unit = asciiLower(digits == std::string::npos ? "" : text.substr(digits));
  static const std::map<std::string, int64_t, std::less<>> units = {
      {"", 1},          {"b", 1},        {"k", 1 << 10},   {"kb", 1 << 10},
      {"kib", 1 << 10}, {"m", 1 << 20},  {"mb", 1 << 20},  {"mib", 1 << 20},
      {"g", 1 << 30},   {"gb", 1 << 30}, {"gib", 1 << 30},
  };
  const auto scale = units.find(unit);
  if (scale == units.end()) return fail(invalid());
  const int64_t bytes = *number * scale->second;
  if (bytes < 1 || bytes > std::numeric_limits<int>::max()) return fail(invalid());
  return bytes;
}

// The machine's name, for the default MQTT client id.
std::string localHostName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return "localhost";
  return name.data();
}

// A URI whose scheme no client serves would fail at every cycle: refused here.
Result<> checkClients(std::span<const DeviceJob> jobs, const ClientSource& clients) {
  for (size_t i = 0; i < jobs.size(); ++i) {
    // A fresh error: the factory's usage error must not turn this into a wrong call.
    if (auto client = clients.make(jobs[i].uri); !client) {
      return fail(deviceURIError(i, jobs[i].conf.uri, client.error()));
    }
  }
  return {};
}

Result<Plan> startUp(const Options& opts, const ClientSource& clients, Log& log) {
  Plan plan;
  auto config = loadPollConfig(opts.config);
  if (!config) return fail(wrapf(config.error(), "config"));
  plan.config = std::move(*config);
  for (const std::string& w : plan.config.warnings) log.Write("korvane poll: " + w + "\n");
  plan.interval = TRY(parseSetting("interval", plan.config.interval));
  if (!opts.once && !opts.dryRun && plan.interval < shortestInterval) {
    return fail(errorf("invalid interval {}: must be at least {} for continuous polling",
                       quote(plan.config.interval), formatDuration(shortestInterval)));
  }
  const auto& devices = plan.config.devices;
  std::map<std::string, profile::Profile> profiles;
  if (std::any_of(devices.begin(), devices.end(),
                  [](const PollDeviceConf& d) { return !d.profile.empty(); })) {
    auto loaded = loadProfiles(opts.profileDir);
    if (!loaded) return fail(wrapf(loaded.error(), "profiles"));
    profiles = std::move(*loaded);
  }
  plan.jobs = TRY(prepareJobs(devices, profiles));
  TRY(checkClients(plan.jobs, clients));
  if (!plan.config.delay.empty()) plan.delay = TRY(parseSetting("delay", plan.config.delay));
  plan.concurrency = TRY(parseConcurrency(plan.config.concurrency));
  plan.nats = TRY(natsSettings(plan.config.nats));
  plan.natsHoldBytes = TRY(parseHoldLimit("nats", plan.config.nats.holdLimit));
  if (plan.config.hasMQTT) {
    plan.mqtt = TRY(mqttSettings(plan.config.mqtt, opts.config, localHostName()));
    plan.mqttHoldBytes = TRY(parseHoldLimit("mqtt", plan.config.mqtt.holdLimit));
  }
  return plan;
}

// The servers the configuration names, connected, behind one publisher.
struct Servers {
  std::vector<std::unique_ptr<Delivery>> deliveries;
  std::optional<Fanout> both;  // when there are several
  std::string shown;           // "nats URL, mqtt URL"

  Publisher& pub() { return both ? static_cast<Publisher&>(*both) : *deliveries.front(); }
};

Result<Servers> connectServers(const Plan& plan, Log& log) {
  Servers s;
  const auto add = [&](std::unique_ptr<Link> link, int64_t holdBytes) {
    if (!s.shown.empty()) s.shown += ", ";
    s.shown += fmt::format("{} {}", link->Name(), link->ConnectedURL());
    s.deliveries.push_back(std::make_unique<Delivery>(std::move(link), log, holdBytes));
  };
  if (plan.config.hasNATS || !plan.config.hasMQTT) {
    add(TRY(connectNATS(plan.nats)), plan.natsHoldBytes);
  }
  if (plan.mqtt) add(TRY(connectMQTT(*plan.mqtt)), plan.mqttHoldBytes);
  if (s.deliveries.size() > 1) {
    std::vector<Publisher*> all;
    all.reserve(s.deliveries.size());
    for (const auto& d : s.deliveries) all.push_back(d.get());
    s.both.emplace(all);
  }
  return s;
}

void continuous(const Context& ctx, const CycleEnv& env, const Plan& plan) {
  pollCycle(ctx, env, plan.jobs);
  Ticker ticker(Clock::now(), plan.interval);
  while (ticker.Wait(ctx)) pollCycle(ctx, env, plan.jobs);
  env.sink.log.Write("korvane poll: shutting down\n");
}

}  // namespace

Result<> Run(const Options& opts, const cli::Streams& streams, const ClientSource& clients) {
  Log log(streams.err);
  const Plan plan = TRY(startUp(opts, clients, log));
  auto [ctx, cancel] = Context::background().withCancel();
  const auto signals = TRY(platform::SignalNotifier::install(cancel));
  const size_t devices = plan.jobs.size();
  const auto cycleEnv = [&](Publisher& pub) {
    return CycleEnv{{pub, log}, clients, plan.delay, plan.concurrency};
  };

  if (opts.dryRun) {
    log.Write(fmt::format("korvane poll: {} device(s), dry-run\n", devices));
    DryRunPublisher pub(streams.out, streams.err);
    pollCycle(ctx, cycleEnv(pub), plan.jobs);
    return {};
  }

  Servers servers = TRY(connectServers(plan, log));
  const CycleEnv env = cycleEnv(servers.pub());
  if (opts.once) {
    log.Write(
        fmt::format("korvane poll: {} device(s), single cycle, {}\n", devices, servers.shown));
    pollCycle(ctx, env, plan.jobs);
    return {};
  }
  log.Write(fmt::format("korvane poll: {} device(s), interval {}, {}\n", devices,
                        formatDuration(plan.interval), servers.shown));
  continuous(ctx, env, plan);
  return {};
}

}  // namespace korvane::poll
