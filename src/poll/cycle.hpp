#pragma once

// One poll cycle: devices that share a URI text form a port group and are
// read through one client, opened once per cycle, one address at a time with
// the configured pause between reads. Every failure is logged and counted;
// nothing stops the cycle but the cancellation of its context.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "poll/jobs.hpp"
#include "poll/publisher.hpp"
#include "proto/client.hpp"

namespace korvane::poll {

// How clients come to be: poll builds them through the command's factory.
struct ClientSource {
  // A client for the URI, not yet opened.
  std::function<Result<std::unique_ptr<proto::Client>>(std::string_view uri)> make;
  // The time budget for reading one address on the device of the URI.
  std::function<Duration(std::string_view uri)> budget;
};

struct CycleEnv {
  Sink sink;
  const ClientSource& clients;
  Duration delay;  // pause between two reads on a port; none when not positive
  // The pauses between reads and before a retry: a signal does not cut them
  // short, so a device is never asked again sooner than it was promised.
  std::function<void(Duration)> pause = [](Duration d) { std::this_thread::sleep_for(d); };
};

struct portGroup {
  std::string uri;
  std::vector<const deviceJob*> jobs;  // in configuration order
};

struct Counts {
  int ok = 0;
  int failed = 0;
  Counts& operator+=(const Counts& o) {
    ok += o.ok;
    failed += o.failed;
    return *this;
  }
};

// Jobs grouped by the exact text of their URI, in order of first appearance.
std::vector<portGroup> groupByURI(std::span<const deviceJob> jobs);

// Reads every group, flushes the publisher and writes the summary line; a
// cancellation before a group ends the cycle there, without either.
void pollCycle(const Context& ctx, const CycleEnv& env, std::span<const deviceJob> jobs);

Counts pollPortGroup(const Context& ctx, const CycleEnv& env, const portGroup& group);

// `firstRead` is the group's: no pause before the group's first read.
Counts pollDeviceAddrs(const Context& groupCtx, const CycleEnv& env, proto::Client& client,
                       std::string_view uri, const deviceJob& job, bool& firstRead);

}  // namespace korvane::poll
