#include "poll/run.hpp"

#include <fmt/format.h>
#include <signal.h>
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
#include "platform/netaddr.hpp"
#include "platform/signals.hpp"
#include "poll/config.hpp"
#include "poll/delivery.hpp"
#include "poll/dry_run.hpp"
#include "poll/homeassistant.hpp"
#include "poll/jobs.hpp"
#include "poll/link_module.hpp"
#include "poll/metrics.hpp"
#include "poll/metrics_server.hpp"
#include "poll/notify.hpp"
#include "poll/schedule.hpp"
#include "poll/subject.hpp"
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
  // Zero-filled and one byte longer than the size passed on, so the name ends in a NUL even when
  // it was cut.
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
    profile::LoadedProfiles loaded = loadProfiles(opts.profileDir);
    // A profile that does not load fails the devices that use it; the others start.
    for (size_t i = 0; i < devices.size(); ++i) {
      if (auto failed = loaded.Failed.find(devices[i].profile); failed != loaded.Failed.end()) {
        return fail(wrapf(failed->second, "device[{}]: profile {} did not load", i,
                          quote(devices[i].profile)));
      }
    }
    if (loaded.Err) log.Write("korvane poll: " + loaded.Err->message() + " (skipped)\n");
    profiles = std::move(loaded.Profiles);
  }
  plan.jobs = TRY(prepareJobs(devices, profiles));
  TRY(checkClients(plan.jobs, clients));
  if (plan.config.hasNATS || !plan.config.hasMQTT) TRY(checkSubjects(plan.jobs, checkNATSSubject));
  if (plan.config.hasMQTT) TRY(checkSubjects(plan.jobs, checkMQTTTopic));
  if (plan.config.hasMetrics) {
    const std::string& listen = plan.config.metrics.listen;
    if (listen.empty()) return fail(Error("metrics: listen required, such as 127.0.0.1:9464"));
    if (auto where = platform::splitHostPort(listen); !where) {
      return fail(wrapf(where.error(), "metrics listen {}", quote(listen)));
    }
  }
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
  std::unique_ptr<HomeAssistant> homeAssistant;  // outlives the deliveries, which it is told of
  std::vector<std::unique_ptr<Delivery>> deliveries;
  std::optional<Fanout> both;  // when there are several
  std::string shown;           // "nats URL, mqtt URL"

  Publisher& pub() { return both ? static_cast<Publisher&>(*both) : *deliveries.front(); }
  // Home Assistant, when it is told, learns the sensors of `jobs` and the
  // readings `env` makes of them.
  void announce(std::span<const DeviceJob> jobs, CycleEnv& env) {
    if (!homeAssistant) return;
    homeAssistant->Configure(jobs);
    env.onReading = [ha = homeAssistant.get()](const Context& ctx, proto::Client& client,
                                               const DeviceJob& job, const proto::Value& value) {
      ha->Seen(ctx, client, job, value);
    };
  }
  std::vector<DeliveryStats> stats() const {
    std::vector<DeliveryStats> all;
    all.reserve(deliveries.size());
    for (const auto& d : deliveries) all.push_back(d->Stats());
    return all;
  }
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
  if (plan.mqtt) {
    std::unique_ptr<Link> link = TRY(connectMQTT(*plan.mqtt));
    if (!plan.mqtt->homeAssistantPrefix.empty()) {
      s.homeAssistant = std::make_unique<HomeAssistant>(*plan.mqtt, log);
      link = s.homeAssistant->Watch(std::move(link));
    }
    add(std::move(link), plan.mqttHoldBytes);
    if (s.homeAssistant) s.homeAssistant->Start(*s.deliveries.back());
  }
  if (s.deliveries.size() > 1) {
    std::vector<Publisher*> all;
    all.reserve(s.deliveries.size());
    for (const auto& d : s.deliveries) all.push_back(d.get());
    s.both.emplace(all);
  }
  return s;
}

// What a reload cannot change while the servers stay connected (they keep
// the messages they hold): said, so that nobody waits for it to apply.
bool sameServers(const PollConfig& a, const PollConfig& b) {
  return a.hasNATS == b.hasNATS && a.hasMQTT == b.hasMQTT && a.nats == b.nats && a.mqtt == b.mqtt &&
         a.hasMetrics == b.hasMetrics && a.metrics == b.metrics;
}

// How long a reload lets the passes under way finish before it ends them.
constexpr Duration reloadGrace = std::chrono::seconds(5);

// Who watches the running service, each when it is asked for.
struct Watchers {
  Metrics* metrics = nullptr;
  const ServiceNotifier* notifier = nullptr;  // the service manager
};

// The running service: every bus group on its own schedule, a summary and a
// flush once per interval, SIGHUP's reload, until SIGINT or SIGTERM ends `ctx`.
class Service {
 public:
  Service(const Context& ctx, const Options& opts, const ClientSource& clients, Servers& servers,
          Log& log, Watchers watchers, Plan plan)
      : ctx_(ctx),
        opts_(opts),
        clients_(clients),
        servers_(servers),
        log_(log),
        metrics_(watchers.metrics),
        notifier_(watchers.notifier) {
    start(std::make_unique<Plan>(std::move(plan)));
  }

  void Run(platform::SignalNotifier& signals) {
    notify("READY=1");
    std::optional<TimePoint> pingAt;
    if (const auto every = watchdogEvery()) pingAt = Clock::now() + *every;
    for (;;) {
      // Half an interval after the groups' ticks: a pass that takes less than
      // that is in the summary of its own interval, not split by it.
      const TimePoint summaryAt =
          nextTick(started_ - plan_->interval / 2, plan_->interval, Clock::now());
      const Result<int> sig =
          signals.wait(ctx_.withDeadline(std::min(summaryAt, pingAt.value_or(summaryAt))));
      if (ctx_.done()) break;
      if (sig) {
        if (*sig == SIGHUP) reload();
        continue;
      }
      const TimePoint now = Clock::now();
      if (pingAt && now >= *pingAt) {
        pingWatchdog(now);
        pingAt = now + *watchdogEvery();
      }
      if (now >= summaryAt) {
        const std::string summary = summaryText(schedule_->Take());
        log_.Write("korvane poll: " + summary + "\n");
        notify("STATUS=" + summary);
        servers_.pub().Flush();
      }
    }
    notify("STOPPING=1");
    // What the last interval read before the signal.
    schedule_->Stop(Duration::zero());
    if (const IntervalSummary last = schedule_->Take(); last.passes > 0) {
      log_.Write(summaryLine(last));
    }
    log_.Write("korvane poll: shutting down\n");
  }

 private:
  void start(std::unique_ptr<Plan> plan) {
    plan_ = std::move(plan);
    CycleEnv env{{servers_.pub(), log_}, clients_, plan_->delay, plan_->concurrency, metrics_};
    servers_.announce(plan_->jobs, env);
    if (metrics_ != nullptr) keepMetrics();
    schedule_ = std::make_unique<Schedule>(ctx_, env, plan_->jobs, plan_->interval);
    started_ = Clock::now();
  }

  // The metrics of the devices and buses the plan reads, and no others.
  void keepMetrics() {
    std::vector<std::string> uris, groups;
    for (const BusGroup& bus : groupByBus(plan_->jobs)) {
      groups.push_back(bus.bus);
      for (const PortGroup& port : bus.ports) uris.push_back(port.uri->Text());
    }
    metrics_->Keep(uris, groups);
  }

  // Half the watchdog's time, so that a ping late by a busy moment still counts.
  std::optional<Duration> watchdogEvery() const {
    if (notifier_ == nullptr || !notifier_->Watchdog()) return std::nullopt;
    return *notifier_->Watchdog() / 2;
  }

  // The watchdog hears that poll is well only while every group makes
  // progress: a group stuck past its time bound gets poll restarted.
  void pingWatchdog(TimePoint now) {
    if (const auto wedged = schedule_->Wedged(now)) {
      log_.Warn("watchdog",
                fmt::format("korvane poll: {} reads past its time bound; the watchdog is no "
                            "longer told that poll is well\n",
                            *wedged));
      return;
    }
    log_.Ok("watchdog");
    notify("WATCHDOG=1");
  }

  void notify(const std::string& state) {
    if (notifier_ == nullptr) return;
    if (auto sent = notifier_->Send(state); !sent) {
      log_.Warn("notify", fmt::format("korvane poll: {}\n", sent.error()));
      return;
    }
    log_.Ok("notify");
  }

  // The configuration read and checked as at start-up; the running one goes
  // on when it is not good.
  void reload() {
    log_.Write(fmt::format("korvane poll: SIGHUP: reloading {}\n", opts_.config));
    const auto monotonic =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
    notify(fmt::format("RELOADING=1\nMONOTONIC_USEC={}", monotonic.count()));
    reloadPlan();
    notify("READY=1");
  }

  void reloadPlan() {
    auto next = startUp(opts_, clients_, log_);
    if (!next) {
      log_.Write(
          fmt::format("korvane poll: reload failed, going on with the running configuration: {}\n",
                      next.error()));
      return;
    }
    if (!sameServers(plan_->config, next->config)) {
      log_.Write(
          "korvane poll: reload: the nats, mqtt and metrics settings changed; they take effect "
          "at the next start\n");
    }
    schedule_->Stop(reloadGrace);
    schedule_.reset();
    start(std::make_unique<Plan>(std::move(*next)));
    log_.Write(fmt::format("korvane poll: reloaded: {} device(s), interval {}\n",
                           plan_->jobs.size(), formatDuration(plan_->interval)));
  }

  const Context& ctx_;
  const Options& opts_;
  const ClientSource& clients_;
  Servers& servers_;
  Log& log_;
  Metrics* metrics_;
  const ServiceNotifier* notifier_;
  std::unique_ptr<Plan> plan_;  // the schedule's jobs: replaced only while no schedule runs
  std::unique_ptr<Schedule> schedule_;
  TimePoint started_{};
};

}  // namespace

Result<> Run(const Options& opts, const cli::Streams& streams, const ClientSource& clients) {
  Log log(streams.err);
  Plan plan = TRY(startUp(opts, clients, log));
  auto [ctx, cancel] = Context::background().withCancel();
  const bool service = !opts.once && !opts.dryRun;
  const auto signals = TRY(platform::SignalNotifier::install(cancel, service));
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
  if (opts.once) {
    log.Write(
        fmt::format("korvane poll: {} device(s), single cycle, {}\n", devices, servers.shown));
    CycleEnv env = cycleEnv(servers.pub());
    servers.announce(plan.jobs, env);
    pollCycle(ctx, env, plan.jobs);
    return {};
  }
  // A log or a server that went away is an error where it is written, not
  // the end of the service.
  ::signal(SIGPIPE, SIG_IGN);
  Metrics metrics(opts.build);
  std::unique_ptr<MetricsServer> metricsServer;
  if (plan.config.hasMetrics) {
    metricsServer = TRY(MetricsServer::Listen(plan.config.metrics.listen));
    metricsServer->Start([&] { return metrics.Render(servers.stats()); });
  }
  log.Write(fmt::format(
      "korvane poll: {} device(s), interval {}, {}{}\n", devices, formatDuration(plan.interval),
      servers.shown,
      metricsServer ? ", metrics http://" + metricsServer->Address() + "/metrics" : ""));
  const auto notifier = TRY(ServiceNotifier::FromEnvironment());
  Service(ctx, opts, clients, servers, log,
          {.metrics = &metrics, .notifier = notifier ? &*notifier : nullptr}, std::move(plan))
      .Run(*signals);
  return {};
}

}  // namespace korvane::poll
