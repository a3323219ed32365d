#pragma once

// A fixed-rate ticker: ticks at whole multiples of the interval from its
// start, whatever the work between them takes. A tick that comes while the
// caller is busy is held (at most one), so an overrunning pass is followed
// at once by the next; further missed ticks are dropped, never caught up,
// and counted.

#include <cstdint>

#include "base/context.hpp"
#include "base/error.hpp"

namespace korvane::poll {

// The first tick after `after`: start + k * interval with k >= 1. `interval` > 0.
TimePoint nextTick(TimePoint start, Duration interval, TimePoint after);

// The ticks dropped between a tick taken at `taken` and a wait begun at
// `now`: every tick in between but the one held.
int64_t ticksMissed(TimePoint start, Duration interval, TimePoint taken, TimePoint now);

class Ticker {
 public:
  Ticker(TimePoint start, Duration interval) : start_(start), interval_(interval), taken_(start) {}

  // Returns at the next tick, at once when one is held, with the number of
  // ticks dropped since the last; fails with the context's error when it
  // ends first.
  Result<int64_t> Wait(const Context& ctx);

 private:
  TimePoint start_;
  Duration interval_;
  TimePoint taken_;  // when the last tick was taken: later ticks are the ones not seen yet
};

}  // namespace korvane::poll
