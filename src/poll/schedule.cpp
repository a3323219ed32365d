/*
 * Runs each bus group on a thread of its own and gathers what those threads did. The Schedule
 * constructor groups the jobs, gives each group a GroupProgress and a runner, then starts the
 * threads. A ticked runner takes a shared read slot, polls, gives the slot back and waits for its
 * next tick. Runners write to their GroupProgress under its mutex, and Take and Wedged read it
 * from the caller's side. Stopping cancels two contexts in order: first the ticks, then the reads.
 */
#include "poll/schedule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "poll/cov_group.hpp"
#include "poll/metrics.hpp"
#include "poll/receiver_group.hpp"
#include "poll/ticker.hpp"

namespace korvane::poll {

namespace {

using namespace std::chrono_literals;

// How often a group waiting for a read slot looks at its context.
constexpr Duration slotPoll = 100ms;

}  // namespace

void GroupProgress::Began() {
  const std::lock_guard lock(mu_);
  busySince_ = Clock::now();
}

void GroupProgress::Ended(const Counts& counts, Duration elapsed) {
  const std::lock_guard lock(mu_);
  busySince_.reset();
  since_.counts += counts;
  ++since_.passes;
  since_.slowest = std::max(since_.slowest, elapsed);
}

void GroupProgress::Missed(int64_t ticks) {
  const std::lock_guard lock(mu_);
  since_.missed += ticks;
}

// Clears the totals but leaves busySince_ alone, so a pass that spans two Takes still shows as
// busy and Wedged still measures it from its real start. Its counts fall wholly in the interval in
// which it ends.
GroupProgress::Snapshot GroupProgress::Take() {
  const std::lock_guard lock(mu_);
  Snapshot s = since_;
  s.busy = busySince_.has_value();
  since_ = {};
  return s;
}

bool GroupProgress::Wedged(TimePoint now) const {
  const std::lock_guard lock(mu_);
  return busySince_ && now - *busySince_ > bound_;
}

// A free slot is taken without a look at the context or the deadline; both matter only while
// waiting. With `until` 250 ms away and no slot freed, the waits end after about 100, 200 and 250
// ms, then it returns false.
bool ReadSlots::Acquire(const Context& ctx, TimePoint until) {
  std::unique_lock lock(mu_);
  while (free_ == 0) {
    if (ctx.done() || Clock::now() >= until) return false;
    // The context has no condition variable to wake: look at it now and then.
    freed_.wait_until(lock, std::min(until, Clock::now() + slotPoll));
  }
  --free_;
  return true;
}

void ReadSlots::Release() {
  {
    const std::lock_guard lock(mu_);
    ++free_;
  }
  freed_.notify_one();
}

void TickedBusGroup::Run(const Context& reads, const Context& ticks, GroupProgress& progress) {
  const TimePoint start = Clock::now();
  Ticker ticker(start, interval_);
  for (TimePoint tick = start;;) {
    // A group that cannot have a slot before its next tick misses this one.
    if (slots_.Acquire(ticks, nextTick(start, interval_, tick))) {
      progress.Began();
      const TimePoint began = Clock::now();
      bool stopped = false;
      const Counts counts = pollBusGroup(reads, env_, bus_, stopped);
      // Given back before the check of `stopped`, as a return with the slot held would take it
      // from the other groups for good.
      slots_.Release();
      if (stopped) return;
      const Duration elapsed = Clock::now() - began;
      progress.Ended(counts, elapsed);
      if (env_.metrics) env_.metrics->Pass(bus_.bus, elapsed);
    } else if (!ticks.done()) {
      // Counts the tick whose slot never came. With a 10 s interval, Acquire gives up at 10 s and
      // one miss is counted; Wait then finds the 10 s tick held and reports none dropped, so
      // nothing is counted twice.
      missed(progress, 1);
    }
    auto dropped = ticker.Wait(ticks);
    if (!dropped) return;
    if (*dropped > 0) missed(progress, *dropped);
    tick = Clock::now();
  }
}

void TickedBusGroup::missed(GroupProgress& progress, int64_t ticks) {
  progress.Missed(ticks);
  if (env_.metrics) env_.metrics->Missed(bus_.bus, ticks);
}

std::string summaryText(const IntervalSummary& s) {
  const auto slowest = std::chrono::round<std::chrono::milliseconds>(s.slowest);
  std::string text = fmt::format("cycle done: {} ok, {} failed, {} elapsed", s.counts.ok,
                                 s.counts.failed, formatDuration(slowest));
  if (s.missed > 0) text += fmt::format(", {} tick(s) missed", s.missed);
  if (!s.busy.empty()) text += fmt::format(", still reading {}", fmt::join(s.busy, ", "));
  return text;
}

std::string summaryLine(const IntervalSummary& s) {
  return "korvane poll: " + summaryText(s) + "\n";
}

Schedule::Schedule(const Context& ctx, const CycleEnv& env, std::span<const DeviceJob> jobs,
                   Duration interval)
    : env_(env),
      reads_(ctx.withCancel()),
      ticks_(reads_.first.withCancel()),
      buses_(groupByBus(jobs)),
      slots_(std::max(env.concurrency, 1)) {
  // Ticked runners keep references to env_ and to the elements of buses_, so neither may change or
  // move once this loop has begun.
  for (const BusGroup& bus : buses_) {
    progress_.push_back(std::make_unique<GroupProgress>(bus.bus, busGroupTimeBound(bus, env_)));
    if (isReceiverGroup(bus)) {
      runners_.push_back(std::make_unique<ReceiverGroup>(env_, bus));
    } else if (isCOVGroup(bus)) {
      runners_.push_back(std::make_unique<COVGroup>(env_, bus, interval, slots_));
    } else {
      runners_.push_back(std::make_unique<TickedBusGroup>(env_, bus, interval, slots_));
    }
  }
  // Set before any thread starts, since each one decrements it on ending and an unsigned count
  // would wrap below zero.
  running_ = runners_.size();
  for (size_t i = 0; i < runners_.size(); ++i) {
    threads_.emplace_back([this, i] { started(*runners_[i], *progress_[i]); });
  }
}

void Schedule::started(GroupRunner& runner, GroupProgress& progress) {
  runner.Run(reads_.first, ticks_.first, progress);
  {
    const std::lock_guard lock(mu_);
    --running_;
  }
  ended_.notify_all();
}

Schedule::~Schedule() {
  Stop(Duration::zero());
}

// Idle groups end at once, while passes under way have `grace` to finish before their reads are
// cancelled. The joins have no time limit. The joinable check lets the destructor call this again
// after an explicit Stop.
void Schedule::Stop(Duration grace) {
  ticks_.second();
  {
    std::unique_lock lock(mu_);
    ended_.wait_for(lock, grace, [this] { return running_ == 0; });
  }
  reads_.second();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

IntervalSummary Schedule::Take() {
  IntervalSummary s;
  for (const auto& p : progress_) {
    const GroupProgress::Snapshot g = p->Take();
    s.counts += g.counts;
    s.passes += g.passes;
    s.slowest = std::max(s.slowest, g.slowest);
    s.missed += g.missed;
    // Names only groups that finished no pass since the last Take; one that finished a pass and is
    // already in the next is left out.
    if (g.busy && g.passes == 0) s.busy.push_back(p->Name());
  }
  return s;
}

std::optional<std::string> Schedule::Wedged(TimePoint now) const {
  for (const auto& p : progress_) {
    if (p->Wedged(now)) return p->Name();
  }
  return std::nullopt;
}

}  // namespace korvane::poll
