/*
 * Derives ticks by whole division from a fixed start, so a late return from one wait does not
 * shift later ticks.
 */
#include "poll/ticker.hpp"

namespace korvane::poll {

namespace {

// Whole intervals from the start to `t`; none before the start.
int64_t ticksBy(TimePoint start, Duration interval, TimePoint t) {
  return t < start ? 0 : (t - start) / interval;
}

}  // namespace

TimePoint nextTick(TimePoint start, Duration interval, TimePoint after) {
  return start + (ticksBy(start, interval, after) + 1) * interval;
}

int64_t ticksMissed(TimePoint start, Duration interval, TimePoint taken, TimePoint now) {
  const int64_t passed = ticksBy(start, interval, now) - ticksBy(start, interval, taken);
  return passed > 1 ? passed - 1 : 0;
}

// With a 10 s interval, a tick taken at 0 s and a wait begun at 35 s, three ticks have passed: two
// are reported missed and the held one returns at once.
Result<int64_t> Ticker::Wait(const Context& ctx) {
  TRY(ctx.err());
  const TimePoint now = Clock::now();
  const int64_t missed = ticksMissed(start_, interval_, taken_, now);
  const TimePoint tick = nextTick(start_, interval_, taken_);
  if (now < tick) TRY(ctx.sleepUntil(tick));
  taken_ = Clock::now();
  return missed;
}

}  // namespace korvane::poll
