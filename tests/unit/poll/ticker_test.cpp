#include "poll/ticker.hpp"

#include <gtest/gtest.h>

namespace korvane::poll {
namespace {

using namespace std::chrono_literals;

TEST(NextTick, FixedMultiplesOfTheIntervalFromTheStart) {
  const TimePoint t0 = TimePoint(1000s);
  const struct {
    Duration after;  // from t0
    Duration want;
  } cases[] = {
      {0s, 10s},   // the first tick comes one interval after the start
      {3s, 10s},   // a short cycle waits for the tick
      {10s, 20s},  // a tick taken on time: the next one
      {25s, 30s},  // an overrun: the held tick was taken late, the rest of the grid stays
      {47s, 50s},  // ticks missed meanwhile are dropped, not caught up
      {-5s, 10s},
  };
  for (const auto& c : cases) EXPECT_EQ(nextTick(t0, 10s, t0 + c.after) - t0, c.want);
}

TEST(TicksMissed, EveryTickPassedButTheHeldOne) {
  const TimePoint t0 = TimePoint(1000s);
  const struct {
    Duration taken, now;  // from t0
    int64_t want;
  } cases[] = {
      {0s, 3s, 0},    // on time
      {0s, 15s, 0},   // one tick passed while busy: held, not missed
      {0s, 47s, 3},   // ticks 10s..40s passed: 40s is held, three are missed
      {12s, 19s, 0},  // within one interval
      {-5s, 25s, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ticksMissed(t0, 10s, t0 + c.taken, t0 + c.now), c.want) << c.now.count();
  }
}

TEST(Ticker, CancelledContextEndsTheWait) {
  Ticker ticker(Clock::now(), 1h);
  auto [ctx, cancel] = Context::background().withCancel();
  cancel();
  EXPECT_FALSE(ticker.Wait(ctx));
}

}  // namespace
}  // namespace korvane::poll
