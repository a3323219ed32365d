#pragma once

// Running poll: every group on a thread of its own, so that a slow or hung
// bus delays only itself. A bus group reads its port groups once per tick of
// the interval (its late ticks skipped and counted); a group that is fed by
// what arrives (a receiver) runs the same way with a runner of its own. Each
// group reports its progress, which the service sums up once per interval,
// serves as metrics and watches for a group that stopped making any.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "poll/cycle.hpp"

namespace korvane::poll {

// What one group did since the service last took it, and whether it is in
// the middle of a pass. Its runner writes, the service reads.
class GroupProgress {
 public:
  // `bound`: the longest a pass may take before the group counts as wedged.
  GroupProgress(std::string name, Duration bound) : name_(std::move(name)), bound_(bound) {}

  void Began();
  void Ended(const Counts& counts, Duration elapsed);
  void Missed(int64_t ticks);

  struct Snapshot {
    Counts counts;
    int passes = 0;
    Duration slowest{};  // the longest of those passes
    int64_t missed = 0;  // ticks dropped
    bool busy = false;   // a pass is under way
  };
  // What happened since the last Take, and the state now.
  Snapshot Take();
  // True when a pass has run past the bound.
  bool Wedged(TimePoint now) const;
  const std::string& Name() const { return name_; }

 private:
  const std::string name_;
  const Duration bound_;
  mutable std::mutex mu_;
  Snapshot since_;
  std::optional<TimePoint> busySince_;
};

// How one group runs until its context ends.
class GroupRunner {
 public:
  virtual ~GroupRunner() = default;
  // `reads` is handed to the reads; `ticks` ends the waits between passes,
  // so that the group can stop between two passes.
  virtual void Run(const Context& reads, const Context& ticks, GroupProgress& progress) = 0;
};

// At most `n` groups read at once.
class ReadSlots {
 public:
  explicit ReadSlots(int n) : free_(n) {}
  // Takes a slot, waiting until `until` at most; false when none came or
  // `ctx` ended.
  bool Acquire(const Context& ctx, TimePoint until);
  void Release();

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  int free_;
};

// A bus group read once per tick of the interval.
class TickedBusGroup final : public GroupRunner {
 public:
  TickedBusGroup(const CycleEnv& env, const BusGroup& bus, Duration interval, ReadSlots& slots)
      : env_(env), bus_(bus), interval_(interval), slots_(slots) {}
  void Run(const Context& reads, const Context& ticks, GroupProgress& progress) override;

 private:
  void missed(GroupProgress& progress, int64_t ticks);

  const CycleEnv& env_;
  const BusGroup& bus_;
  Duration interval_;
  ReadSlots& slots_;
};

// Everything the groups did in one interval, over all groups.
struct IntervalSummary {
  Counts counts;
  int passes = 0;
  Duration slowest{};
  int64_t missed = 0;
  std::vector<std::string> busy{};  // groups in the middle of a pass
};

// "cycle done: 5 ok, 1 failed, 1.2s elapsed" (the slowest pass), then what
// was missed or is still under way, when anything was.
std::string summaryText(const IntervalSummary& s);
// The same as a line of the log.
std::string summaryLine(const IntervalSummary& s);

class Schedule {
 public:
  // Starts every bus group of `jobs`: its first pass at once, then one per
  // tick of `interval`. `env` and `jobs` outlive the schedule.
  Schedule(const Context& ctx, const CycleEnv& env, std::span<const DeviceJob> jobs,
           Duration interval);
  // Stops at once (as Stop with no grace).
  ~Schedule();
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  // Lets passes under way finish within `grace`, ends what is left, and
  // waits for every group.
  void Stop(Duration grace);

  IntervalSummary Take();
  // The first group whose pass has run past its bound, if any.
  std::optional<std::string> Wedged(TimePoint now) const;

 private:
  void started(GroupRunner& runner, GroupProgress& progress);

  const CycleEnv env_;
  std::pair<Context, Canceler> reads_;
  std::pair<Context, Canceler> ticks_;
  std::vector<BusGroup> buses_;
  ReadSlots slots_;
  std::vector<std::unique_ptr<GroupProgress>> progress_;
  std::vector<std::unique_ptr<GroupRunner>> runners_;
  std::mutex mu_;
  std::condition_variable ended_;
  size_t running_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace korvane::poll
