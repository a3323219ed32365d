#pragma once

// The service's own numbers for an operator, in the Prometheus text format:
// how each group's passes go (duration, missed ticks), how each device reads
// (reads by result, up, last success), and how each server takes the
// messages (the deliveries' stats). The groups write as they go, a scrape
// reads; every label that comes from a URI has its password masked.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/timestamp.hpp"
#include "poll/delivery.hpp"

namespace korvane::poll {

// The build a scrape names in korvane_build_info.
struct BuildInfo {
  std::string version;
  std::string commit;
};

class Metrics {
 public:
  explicit Metrics(BuildInfo build) : build_(std::move(build)) {}

  // One pass of a group over the device at `uri`: its addresses read and
  // failed, at `at`.
  void Reads(std::string_view uri, int ok, int failed, WallTime at);
  // One pass of the group `group` took `elapsed`.
  void Pass(std::string_view group, Duration elapsed);
  void Missed(std::string_view group, int64_t ticks);

  // After a reload: only the devices at `uris` and the groups `groups` are
  // shown from now on (a device or bus no longer read is no longer up).
  void Keep(std::span<const std::string> uris, std::span<const std::string> groups);

  // Everything, with the deliveries' numbers, as a scrape gets it.
  std::string Render(std::span<const DeliveryStats> deliveries) const;

 private:
  struct Device {
    uint64_t ok = 0;
    uint64_t failed = 0;
    bool up = false;  // the last pass read at least one of its addresses
    std::optional<WallTime> lastSuccess;
  };
  struct Group {
    std::vector<uint64_t> buckets;  // per bound of durationBuckets, not cumulative
    uint64_t count = 0;
    double sum = 0;
    uint64_t missed = 0;
  };
  Group& group(std::string_view name);  // with mu_ held

  const BuildInfo build_;
  mutable std::mutex mu_;
  std::map<std::string, Device, std::less<>> devices_;  // by masked URI
  std::map<std::string, Group, std::less<>> groups_;    // by bus
};

}  // namespace korvane::poll
