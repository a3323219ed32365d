#pragma once

// The poll service from a checked command line on: start-up (configuration,
// profiles, jobs), then a dry run, a single cycle or a cycle per interval
// until SIGINT or SIGTERM.

#include <string>

#include "base/error.hpp"
#include "cli/streams.hpp"
#include "poll/cycle.hpp"
#include "poll/metrics.hpp"

namespace korvane::poll {

// Port groups read at the same time when the configuration does not say.
inline constexpr int defaultConcurrency = 16;

// The shortest interval of continuous polling: below it the service would
// spin a core on its own schedule rather than read anything more often.
inline constexpr Duration shortestInterval = std::chrono::milliseconds(10);

struct Options {
  std::string config;      // path of the YAML file
  bool once = false;       // one cycle, then return
  bool dryRun = false;     // one cycle printed instead of published; implies once
  std::string profileDir;  // extra profile directories, comma-separated
  BuildInfo build;         // named by the metrics
};

// Returns success after the cycle (once, dry run) or after a signal
// (continuous); start-up failures are returned as errors. Continuous polling
// needs an interval of at least shortestInterval.
Result<> Run(const Options& opts, const cli::Streams& streams, const ClientSource& clients);

}  // namespace korvane::poll
