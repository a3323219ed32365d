#include "poll/cycle.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <optional>

#include "base/duration.hpp"
#include "poll/messages.hpp"
#include "poll/topic.hpp"

namespace korvane::poll {

namespace {

using namespace std::chrono_literals;

constexpr int attempts = 2;
constexpr Duration retryPause = 500ms;
constexpr Duration groupSlack = 3s;

int addressCount(std::span<const deviceJob* const> jobs) {
  int n = 0;
  for (const deviceJob* j : jobs) n += static_cast<int>(j->specs.size());
  return n;
}

int64_t unixSeconds(WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The outcome of reading one address: the values, or the last attempt's error,
// or neither when no attempt could be made.
struct Reading {
  std::optional<std::vector<proto::Value>> values;
  std::optional<Error> err;
};

Reading readWithRetry(const Context& groupCtx, const CycleEnv& env, proto::Client& client,
                      std::string_view uri, const proto::ReadSpec& spec, Duration budget) {
  Reading r;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (groupCtx.done()) break;
    auto got = client.Read(groupCtx.withTimeout(3 * budget), std::span(&spec, 1));
    if (got) return Reading{std::move(*got), std::nullopt};
    r.err = got.error();
    if (attempt < attempts && !groupCtx.done()) {
      env.sink.log << fmt::format("korvane poll: read {} {}/{}: {} (retry {}/{})\n", uri, spec.Kind,
                                  spec.Addr, *r.err, attempt, attempts);
      env.pause(retryPause);
    }
  }
  return r;
}

}  // namespace

std::vector<portGroup> groupByURI(std::span<const deviceJob> jobs) {
  std::vector<portGroup> groups;
  std::map<std::string_view, size_t> index;
  for (const deviceJob& job : jobs) {
    const auto [it, added] = index.try_emplace(job.conf.uri, groups.size());
    if (added) groups.push_back({job.conf.uri, {}});
    groups[it->second].jobs.push_back(&job);
  }
  return groups;
}

Counts pollDeviceAddrs(const Context& groupCtx, const CycleEnv& env, proto::Client& client,
                       std::string_view uri, const deviceJob& job, bool& firstRead) {
  topicVars vars = deviceVars(uri);
  vars.Timestamp = unixSeconds(std::chrono::system_clock::now());
  const Duration budget = env.clients.budget(uri);
  const auto presence = [&](bool online, std::string_view errorText, WallTime at,
                            const proto::ReadSpec& spec) {
    if (job.presenceTpl)
      publishPresence(env.sink, *job.presenceTpl, online, errorText, at, vars, spec);
  };
  const bool batched = job.tpl && !job.profile && job.conf.extract.empty() && !job.perAddr;

  Counts counts;
  std::vector<proto::Value> batch;
  for (const proto::ReadSpec& spec : job.specs) {
    if (groupCtx.done()) {
      ++counts.failed;
      continue;
    }
    if (!firstRead && env.delay > Duration::zero()) env.pause(env.delay);
    firstRead = false;

    Reading r = readWithRetry(groupCtx, env, client, uri, spec, budget);
    if (r.err) {
      env.sink.log << fmt::format("korvane poll: read {} {}/{}: {}\n", uri, spec.Kind, spec.Addr,
                                  *r.err);
      presence(false, r.err->message(), std::chrono::system_clock::now(), spec);
      ++counts.failed;
      continue;
    }
    if (!r.values || r.values->empty()) {
      presence(false, "empty response", std::chrono::system_clock::now(), spec);
      ++counts.failed;
      continue;
    }
    proto::Value& value = r.values->front();
    presence(true, "", value.TS, spec);
    ++counts.ok;
    if (!job.tpl) continue;
    if (job.profile) {
      publishProfile(env.sink, *job.tpl, *job.profile, vars, value);
    } else if (!job.conf.extract.empty()) {
      publishExtracted(env.sink, *job.tpl, job.conf.extract, vars, value);
    } else if (job.perAddr) {
      publishPerAddr(env.sink, *job.tpl, vars, value);
    } else {
      batch.push_back(std::move(value));
    }
  }
  if (batched && !batch.empty()) publishBatch(env.sink, *job.tpl, batch, vars);
  return counts;
}

Counts pollPortGroup(const Context& ctx, const CycleEnv& env, const portGroup& group) {
  const int n = addressCount(group.jobs);
  auto client = env.clients.make(group.uri);
  if (!client) {
    env.sink.log << fmt::format("korvane poll: skip {}: {}\n", group.uri, client.error());
    return {0, n};
  }
  Duration limit = 2 * n * env.clients.budget(group.uri) + groupSlack;
  if (env.delay > Duration::zero()) limit += n * env.delay;
  const Context groupCtx = ctx.withTimeout(limit);
  if (auto opened = (*client)->Open(groupCtx, group.uri); !opened) {
    env.sink.log << fmt::format("korvane poll: skip {}: {}\n", group.uri, opened.error());
    return {0, n};
  }
  Counts counts;
  bool firstRead = true;
  for (const deviceJob* job : group.jobs) {
    if (groupCtx.done()) {
      counts.failed += static_cast<int>(job->specs.size());
    } else {
      counts += pollDeviceAddrs(groupCtx, env, **client, group.uri, *job, firstRead);
    }
  }
  (void)(*client)->Close();
  return counts;
}

void pollCycle(const Context& ctx, const CycleEnv& env, std::span<const deviceJob> jobs) {
  const TimePoint start = Clock::now();
  Counts counts;
  for (const portGroup& group : groupByURI(jobs)) {
    if (ctx.done()) return;
    counts += pollPortGroup(ctx, env, group);
  }
  env.sink.pub.Flush();
  const auto elapsed = std::chrono::round<std::chrono::milliseconds>(Clock::now() - start);
  env.sink.log << fmt::format("korvane poll: cycle done: {} ok, {} failed, {} elapsed\n", counts.ok,
                              counts.failed, formatDuration(elapsed));
}

}  // namespace korvane::poll
