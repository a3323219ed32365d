/*
 * Keeps a fixed rate by computing ticks from the start time, so delays never add up.
 */
#include "poll/ticker.hpp"

namespace korvane::poll {

TimePoint nextTick(TimePoint start, Duration interval, TimePoint after) {
  if (after < start) return start + interval;
  // With interval 10 and after at 25, 25 / 10 truncates to 2, giving start + 30.
  return start + ((after - start) / interval + 1) * interval;
}

Result<> Ticker::Wait(const Context& ctx) {
  TRY(ctx.err());
  const TimePoint tick = nextTick(start_, interval_, taken_);
  if (Clock::now() < tick) TRY(ctx.sleepUntil(tick));
  taken_ = Clock::now();
  return {};
}

}  // namespace korvane::poll
