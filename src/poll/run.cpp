#include "poll/run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "platform/signals.hpp"
#include "poll/config.hpp"
#include "poll/dry_run.hpp"
#include "poll/jobs.hpp"
#include "poll/nats.hpp"
#include "poll/ticker.hpp"

namespace korvane::poll {

namespace {

// Everything start-up prepares for the run.
struct Plan {
  pollConfig config;
  Duration interval{};
  Duration delay{};
  std::vector<deviceJob> jobs;
};

Result<Duration> parseSetting(std::string_view name, const std::string& text) {
  auto d = parseDuration(text);
  if (!d) return fail(wrapf(d.error(), "invalid {} {}", name, quote(text)));
  return *d;
}

Result<Plan> startUp(const Options& opts) {
  Plan plan;
  auto config = loadPollConfig(opts.config);
  if (!config) return fail(wrapf(config.error(), "config"));
  plan.config = std::move(*config);
  plan.interval = TRY(parseSetting("interval", plan.config.interval));
  if (!opts.once && !opts.dryRun && plan.interval <= Duration::zero()) {
    return fail(errorf("invalid interval {}: must be positive for continuous polling",
                       quote(plan.config.interval)));
  }
  const auto& devices = plan.config.devices;
  std::map<std::string, profile::Profile> profiles;
  if (std::any_of(devices.begin(), devices.end(),
                  [](const pollDeviceConf& d) { return !d.profile.empty(); })) {
    auto loaded = loadProfiles(opts.profileDir);
    if (!loaded) return fail(wrapf(loaded.error(), "profiles"));
    profiles = std::move(*loaded);
  }
  plan.jobs = TRY(prepareJobs(devices, profiles));
  if (!plan.config.delay.empty()) plan.delay = TRY(parseSetting("delay", plan.config.delay));
  return plan;
}

void continuous(const Context& ctx, const CycleEnv& env, const Plan& plan) {
  pollCycle(ctx, env, plan.jobs);
  Ticker ticker(Clock::now(), plan.interval);
  while (ticker.Wait(ctx)) pollCycle(ctx, env, plan.jobs);
  env.sink.log << "korvane poll: shutting down\n";
}

}  // namespace

Result<> Run(const Options& opts, const cli::Streams& streams, const ClientSource& clients) {
  const Plan plan = TRY(startUp(opts));
  auto [ctx, cancel] = Context::background().withCancel();
  const auto signals = TRY(platform::SignalNotifier::install(cancel));
  const size_t devices = plan.jobs.size();

  if (opts.dryRun) {
    streams.err << fmt::format("korvane poll: {} device(s), dry-run\n", devices);
    dryRunPublisher pub(streams.out, streams.err);
    pollCycle(ctx, CycleEnv{{pub, streams.err}, clients, plan.delay}, plan.jobs);
    return {};
  }

  const pollNATSConfig& n = plan.config.nats;
  const auto nc = TRY(connectNATS(n.url, n.creds, n.nkey, n.user, n.password));
  natsPublisher pub(*nc, streams.err);
  const CycleEnv env{{pub, streams.err}, clients, plan.delay};
  if (opts.once) {
    streams.err << fmt::format("korvane poll: {} device(s), single cycle, nats {}\n", devices,
                               nc->ConnectedURL());
    pollCycle(ctx, env, plan.jobs);
    return {};
  }
  streams.err << fmt::format("korvane poll: {} device(s), interval {}, nats {}\n", devices,
                             formatDuration(plan.interval), nc->ConnectedURL());
  continuous(ctx, env, plan);
  return {};
}

}  // namespace korvane::poll
