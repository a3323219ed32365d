/*
 * Runs the polling: jobs are sorted into buses and port groups, read, and their results turned
 * into readings, presence messages and counts. pollCycle shares the buses out among a few threads,
 * and a bus stays with the thread that took it, so its port groups, jobs and addresses go strictly
 * one after another. For each port group a client is made and opened under a deadline, and
 * pollDeviceAddrs reads each job through it. The firstRead flag travels by reference from
 * pollBusGroup down, so that the pause between reads also holds from one job or device to the next
 * on the same bus. The groups hold pointers into the caller's jobs, which must stay in place for
 * as long as the groups are used.
 */
#include "poll/cycle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "base/url.hpp"
#include "poll/messages.hpp"
#include "poll/metrics.hpp"
#include "poll/topic.hpp"

namespace korvane::poll {

namespace {

using namespace std::chrono_literals;

// Counts the first try too, so 2 means one retry. Both the batch plan and worstCase use it, which
// keeps the deadline in step with what a read may take.
constexpr int attempts = 2;
constexpr Duration retryPause = 500ms;
constexpr Duration groupSlack = 3s;
constexpr std::string_view budgetUsedUp = "group time budget used up";

int addressCount(std::span<const DeviceJob* const> jobs) {
  int n = 0;
  for (const DeviceJob* j : jobs) n += static_cast<int>(j->specs.size());
  return n;
}

// What one address may take at worst: every attempt to its end, the pause
// before the retry and the pause before the read. The group's budget covers
// this for each of its addresses, so a silent address never uses up the time
// of the addresses after it.
Duration worstCase(Duration budget, Duration delay) {
  // The factor 3 is the plan's attemptTimeout in pollDeviceAddrs: change one and the other must
  // follow, or the deadline no longer covers the attempts. With a budget of 1 s and a delay of 50
  // ms this gives 2 * 3 s + 1 * 500 ms + 50 ms = 6.55 s. A negative delay counts as none.
  return attempts * 3 * budget + (attempts - 1) * retryPause + std::max(delay, Duration::zero());
}

// True when the group ended by its deadline, not by a signal.
bool outOfTime(const Context& groupCtx) {
  const Result<> state = groupCtx.err();
  return !state && state.error().is(errDeadlineExceeded);
}

// "URI kind/addr" as the log lines show an address.
std::string whereOf(const proto::DeviceURI& uri, const proto::ReadSpec& spec) {
  // Every BACnet address has the number 0: its object names it.
  if (!spec.Object.empty()) return fmt::format("{} {}/{}", uri.Text(), spec.Kind, spec.Object);
  return fmt::format("{} {}/{}", uri.Text(), spec.Kind, addressText(spec));
}

}  // namespace

int64_t unixSeconds(WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string busOf(const proto::DeviceURI& uri) {
  const std::string& scheme = uri.Scheme();
  if (scheme == "modbus+rtu" || scheme == "mbus+rtu") {
    // A symbolic link (/dev/serial/by-id/...) names the port it points to.
    std::error_code ec;
    // Two names of one port must give the same key, or two threads would use the port at once. The
    // weak form also accepts a path that does not exist, such as an unplugged adapter; on an error
    // the path is taken as written.
    const auto path = std::filesystem::weakly_canonical(uri.Path(), ec);
    return "serial:" + (ec ? uri.Path() : path.string());
  }
  // The scheme is left out of the key, so different protocols at one host and port share a bus.
  // Host names are compared in lower case: modbus+tcp at GW without a port and at gw:502 both give
  // tcp:gw:502. The other two schemes get no default, so their missing port stays empty in the
  // key.
  if (scheme == "modbus+tcp" || scheme == "modbus+rtu+tcp" || scheme == "mbus+tcp") {
    std::string port = uri.Port();
    if (port.empty() && scheme == "modbus+tcp") port = "502";
    return "tcp:" + asciiLower(uri.Hostname()) + ":" + port;
  }
  return uri.Text();
}

std::vector<BusGroup> groupByBus(std::span<const DeviceJob> jobs) {
  std::vector<BusGroup> buses;
  std::map<std::string, size_t, std::less<>> busIndex;
  // The keys are views into the jobs' own configuration text, so nothing is copied. The values are
  // indexes, not pointers, because both vectors may move their elements as they grow.
  std::map<std::string_view, std::pair<size_t, size_t>> portIndex;  // URI: bus, port
  for (const DeviceJob& job : jobs) {
    const std::string_view uri = job.conf.uri;
    auto port = portIndex.find(uri);
    if (port == portIndex.end()) {
      std::string bus = busOf(job.uri);
      // The size before the push is the index the new bus will have. For URIs A, B, A with A and B
      // on one bus, the result is one bus with two port groups, the first holding the first and
      // third job.
      const auto [b, newBus] = busIndex.try_emplace(bus, buses.size());
      if (newBus) buses.push_back({std::move(bus), {}});
      // Taken only after the push above, which may move the buses and would leave an earlier
      // reference dangling.
      std::vector<PortGroup>& ports = buses[b->second].ports;
      ports.push_back({&job.uri, {}});
      port = portIndex.try_emplace(uri, b->second, ports.size() - 1).first;
    }
    buses[port->second.first].ports[port->second.second].jobs.push_back(&job);
  }
  return buses;
}

// A profile goes before extract rules, and those before one message per address; only the first
// that applies publishes. The job must have a topic template, since it is dereferenced unchecked;
// publishValue tests for it first.
bool publishOwnMessages(Sink sink, const DeviceJob& job, const TopicVars& vars,
                        const proto::Value& value) {
  if (job.profile && job.profile->pointsAreAddresses()) {
    return false;  // published from all the device's readings
  }
  if (job.profile) {
    publishProfile(sink, *job.tpl, *job.profile, vars, value);
  } else if (!job.extract.empty()) {
    publishExtracted(sink, *job.tpl, job.extract, vars, value);
  } else if (job.perAddr) {
    publishPerAddr(sink, *job.tpl, vars, value);
  } else {
    return false;
  }
  return true;
}

namespace {

// A job's value: its presence, whoever wants to know, and its messages of
// its own, or else kept in `batch` for the message of them all.
void publishValue(const Context& ctx, const CycleEnv& env, proto::Client& client,
                  const DeviceJob& job, const TopicVars& vars, proto::Value value,
                  std::vector<proto::Value>& batch) {
  const Sink sink{env.sink.pub, env.sink.log, job.uri.Text()};
  if (job.presenceTpl)
    publishPresence(sink, *job.presenceTpl, true, "", value.TS, vars, value.Spec);
  // Presence and this callback need the value whole, so both come before the line that may move it
  // into the batch.
  if (env.onReading) env.onReading(ctx, client, job, value);
  if (job.tpl && !publishOwnMessages(sink, job, vars, value)) batch.push_back(std::move(value));
}

// The message of the values kept by publishValue, or the profile's points.
void publishKept(const CycleEnv& env, const DeviceJob& job, const TopicVars& vars,
                 std::span<const proto::Value> batch) {
  if (!job.tpl) return;
  const Sink sink{env.sink.pub, env.sink.log, job.uri.Text()};
  // The points are published even from an empty batch, while the common message below needs at
  // least one value.
  if (job.profile && job.profile->pointsAreAddresses()) {
    publishPointReadings(sink, *job.tpl, *job.profile, vars, batch);
  } else if (!job.profile && job.extract.empty() && !job.perAddr && !batch.empty()) {
    publishBatch(sink, *job.tpl, batch, vars);
  }
}

}  // namespace

void publishValues(const Context& ctx, const CycleEnv& env, proto::Client& client,
                   const DeviceJob& job, const TopicVars& vars, std::vector<proto::Value> values) {
  std::vector<proto::Value> batch;
  for (proto::Value& value : values)
    publishValue(ctx, env, client, job, vars, std::move(value), batch);
  publishKept(env, job, vars, batch);
}

// Reads the addresses as one batch, then goes through the results in the same order. Every address
// ends up in the counts as ok or failed, also when it was never tried. All messages of one call
// carry the same timestamp variable, taken before the first read.
Counts pollDeviceAddrs(const Context& groupCtx, const CycleEnv& env, proto::Client& client,
                       const proto::DeviceURI& uri, const DeviceJob& job,
                       std::span<const proto::ReadSpec> specs, bool& firstRead) {
  TopicVars vars = job.vars;
  vars.Timestamp = unixSeconds(std::chrono::system_clock::now());
  const Duration budget = env.clients.budget(uri);
  const Sink sink{env.sink.pub, env.sink.log, uri.Text()};
  const auto presence = [&](bool online, std::string_view errorText, WallTime at,
                            const proto::ReadSpec& spec) {
    if (job.presenceTpl) publishPresence(sink, *job.presenceTpl, online, errorText, at, vars, spec);
  };

  // An address the group had no time left for: said so, and offline. One
  // that a signal stopped is only counted: the service is going away.
  const auto notRead = [&](const std::string& where, const proto::ReadSpec& spec) {
    if (!outOfTime(groupCtx)) return;
    sink.log.Warn("read " + where, fmt::format("korvane poll: skip {}: {}\n", where, budgetUsedUp));
    presence(false, budgetUsedUp, std::chrono::system_clock::now(), spec);
  };

  Counts counts;
  // The time ran out or a signal came before this job's turn: the device is not asked, and
  // firstRead stays as it was because nothing went over the bus.
  if (groupCtx.done()) {
    for (const proto::ReadSpec& spec : specs) notRead(whereOf(uri, spec), spec);
    counts.failed += static_cast<int>(specs.size());
    return counts;
  }
  // The batch pauses only between its own reads, so the gap to the previous job's last read is
  // made here.
  if (!firstRead && env.delay > Duration::zero()) env.pause(env.delay);
  firstRead = false;
  const proto::BatchPlan plan{
      .attemptTimeout = 3 * budget,
      .pause = env.delay,
      .attempts = attempts,
      .retryPause = retryPause,
      .sleep = env.pause,
      .reopen = &uri,
      .onRetry =
          [&](const proto::ReadSpec& spec, const Error& err, int attempt) {
            const std::string where = whereOf(uri, spec);
            sink.log.Warn("retry " + where, fmt::format("korvane poll: read {}: {} (retry {}/{})\n",
                                                        where, err, attempt, attempts));
          },
      .memory = job.memory.get(),
  };
  std::vector<proto::Reading> readings = client.ReadBatch(groupCtx, specs, plan);

  std::vector<proto::Value> batch;
  for (size_t i = 0; i < readings.size() && i < specs.size(); ++i) {
    const proto::ReadSpec& spec = specs[i];
    proto::Reading& r = readings[i];
    const std::string where = whereOf(uri, spec);
    if (!r.Got) {
      ++counts.failed;
      // No attempt and no shared result means the batch ended before this address. notRead then
      // tells a used-up deadline from a signal, and the read error itself is not logged.
      if (r.Attempts == 0 && !r.Shared) {
        notRead(where, spec);
        continue;
      }
      const Error& err = r.Got.error();
      // A shared failure gets no log line of its own, but the address still goes offline below.
      if (!r.Shared) {
        sink.log.Warn("read " + where, fmt::format("korvane poll: read {}: {}\n", where, err));
      }
      presence(false, err.message(), std::chrono::system_clock::now(), spec);
      continue;
    }
    sink.log.Ok("read " + where);
    // Only a read that succeeded without a retry clears the retry warning; one that needed the
    // second attempt leaves it standing.
    if (r.Attempts <= 1) sink.log.Forget("retry " + where);
    ++counts.ok;
    publishValue(groupCtx, env, client, job, vars, std::move(*r.Got), batch);
  }
  publishKept(env, job, vars, batch);
  return counts;
}

Counts groupOffline(const Context& ctx, const CycleEnv& env, const PortGroup& group,
                    const Error& why) {
  const proto::DeviceURI& uri = *group.uri;
  env.sink.log.Warn("open " + uri.Text(),
                    fmt::format("korvane poll: skip {}: {}\n", uri.Text(), why));
  // This is the caller's context, not the one with the group's deadline: an open that ran into
  // that deadline still publishes the addresses as offline.
  const bool signalled = ctx.done();
  const WallTime now = std::chrono::system_clock::now();
  const Sink sink{env.sink.pub, env.sink.log, uri.Text()};
  for (const DeviceJob* job : group.jobs) {
    if (!job->presenceTpl || signalled) continue;
    TopicVars vars = job->vars;
    vars.Timestamp = unixSeconds(now);
    for (const proto::ReadSpec& spec : job->specs) {
      publishPresence(sink, *job->presenceTpl, false, why.message(), now, vars, spec);
    }
  }
  const Counts counts{0, addressCount(group.jobs)};
  if (env.metrics) env.metrics->Reads(uri.Text(), counts.ok, counts.failed, now);
  return counts;
}

Counts pollPortGroup(const Context& ctx, const CycleEnv& env, const PortGroup& group,
                     bool& firstRead) {
  const proto::DeviceURI& uri = *group.uri;
  const std::string opening = "open " + uri.Text();
  auto client = env.clients.make(uri);
  if (!client) return groupOffline(ctx, env, group, client.error());
  // The clock starts before the open, so a slow open uses time from the same bound as the reads.
  const Context groupCtx = ctx.withTimeout(portGroupTimeBound(group, env));
  if (auto opened = (*client)->Open(groupCtx, uri); !opened) {
    return groupOffline(ctx, env, group, opened.error());
  }
  env.sink.log.Ok(opening);
  Counts counts;
  for (const DeviceJob* job : group.jobs) {
    counts += pollDeviceAddrs(groupCtx, env, **client, uri, *job, job->specs, firstRead);
  }
  // Recorded here only for a group that opened; groupOffline records its own counts, so no group
  // is entered twice.
  if (env.metrics) {
    env.metrics->Reads(uri.Text(), counts.ok, counts.failed, std::chrono::system_clock::now());
  }
  discardResult((*client)->Close(), "the readings are taken; a failed close changes none of them");
  return counts;
}

Duration portGroupTimeBound(const PortGroup& group, const CycleEnv& env) {
  // Ten addresses at 6.55 s each and the 3 s of slack give 68.5 s.
  return addressCount(group.jobs) * worstCase(env.clients.budget(*group.uri), env.delay) +
         groupSlack;
}

Duration busGroupTimeBound(const BusGroup& bus, const CycleEnv& env) {
  Duration bound{};
  for (const PortGroup& group : bus.ports) bound += portGroupTimeBound(group, env);
  return bound;
}

Counts pollBusGroup(const Context& ctx, const CycleEnv& env, const BusGroup& bus, bool& stopped) {
  Counts counts;
  bool firstRead = true;
  for (const PortGroup& group : bus.ports) {
    // Tested only before a port group starts. A cancellation during the last one therefore leaves
    // stopped unset, as no group was passed over.
    if (ctx.done()) {
      stopped = true;
      break;
    }
    counts += pollPortGroup(ctx, env, group, firstRead);
  }
  return counts;
}

void pollCycle(const Context& ctx, const CycleEnv& env, std::span<const DeviceJob> jobs) {
  const TimePoint start = Clock::now();
  const std::vector<BusGroup> buses = groupByBus(jobs);
  std::atomic<size_t> next = 0;
  std::atomic<bool> stopped = false;
  std::mutex countsMu;
  Counts counts;
  // Each worker takes the next bus group not yet taken, until none is left.
  const auto worker = [&] {
    // The atomic increment gives each index to one worker only. Every worker steps once past the
    // end before it leaves, which is harmless as the index is compared before use.
    for (size_t i; (i = next++) < buses.size();) {
      bool busStopped = false;
      const Counts bus = pollBusGroup(ctx, env, buses[i], busStopped);
      if (busStopped) stopped = true;
      const std::lock_guard lock(countsMu);
      counts += bus;
    }
  };
  // A concurrency of 0 or less still gives one worker, and 8 with three buses gives three. The
  // calling thread is one of them, hence the loop below starts at 1.
  const size_t workers = std::min<size_t>(std::max(env.concurrency, 1), buses.size());
  {
    // The threads are joined where this block ends, so the counts can be read afterwards without
    // the lock, and the flush comes after the last publish of the cycle.
    std::vector<std::jthread> others;
    for (size_t w = 1; w < workers; ++w) others.emplace_back(worker);
    worker();
  }
  if (stopped) return;
  env.sink.pub.Flush();
  const auto elapsed = std::chrono::round<std::chrono::milliseconds>(Clock::now() - start);
  env.sink.log.Write(fmt::format("korvane poll: cycle done: {} ok, {} failed, {} elapsed\n",
                                 counts.ok, counts.failed, formatDuration(elapsed)));
}

}  // namespace korvane::poll
