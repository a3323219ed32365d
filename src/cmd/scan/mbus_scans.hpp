#pragma once

// The two M-Bus scans behind `scan`: the primary sweep
// (mbus_primary.cpp) and the secondary search (mbus_secondary.cpp),
// with what they share. mbus.cpp parses the options and picks one;
// mbus_output.cpp writes what they found.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/command_line.hpp"
#include "cli/streams.hpp"
#include "proto/mbus/client.hpp"

namespace korvane::cmd {

inline constexpr int64_t firstPrimary = 1;
inline constexpr int64_t lastPrimary = 250;

struct MBusScanOptions {
  std::string uri;
  int64_t from = firstPrimary;  // the primary sweep's range
  int64_t to = lastPrimary;
  Duration timeout{};
  cli::OutputOptions output;
  std::string mask;  // the secondary search's, as given
};

struct PrimaryScanHit {
  int64_t Address = 0;
  bool Collision = false;
  int64_t DurationMs = 0;
};

// A scan's findings and, when it could not finish, why.
template <class Hit>
struct ScanOutcome {
  std::vector<Hit> hits;
  std::optional<Error> stopped;
};

// Pings each address of the range with SND_NKE.
Result<> runMBusPrimaryScan(const MBusScanOptions& opt, const cli::Streams& streams);
// The wildcard search: finds every meter, even where several share a primary address.
Result<> runMBusSecondaryScan(const MBusScanOptions& opt, const cli::Streams& streams);

// Why the serial line of `client` is gone, or nullopt while it is there.
std::optional<Error> lineLost(mbus::Client& client);
// The error that stops a scan whose line went away, `where` saying when.
Error lineLostError(const Error& cause, std::string_view where);

}  // namespace korvane::cmd
