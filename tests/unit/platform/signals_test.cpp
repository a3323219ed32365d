/*
 * Sends real signals to the test process and checks what SignalNotifier makes of them: whether
 * they cancel a context, how they are counted, and in which order wait() hands them out. Handlers
 * belong to the whole process, so a test must let its notifier go before another one can be
 * installed.
 */
#include "platform/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(Signals, FirstSignalCancelsLaterOnesAreOnlyCounted) {
  auto [ctx, cancel] = Context::background().withCancel();
  {
    auto notifier = SignalNotifier::install(cancel);
    ASSERT_TRUE(notifier) << notifier.error().message();
    EXPECT_FALSE(SignalNotifier::install());  // one at a time

    // raise() returns only after the handler has run, so the context can be checked at once.
    ASSERT_EQ(::raise(SIGINT), 0);
    auto err = ctx.err();
    ASSERT_FALSE(err);
    EXPECT_TRUE(err.error().is(errCanceled));

    // A second signal must not end the process.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ((*notifier)->count(), 3);

    auto waitCtx = Context::background().withTimeout(5s);
    // Signals come out in the order they arrived. A failed wait becomes 0, which equals no signal.
    EXPECT_EQ((*notifier)->wait(waitCtx).value_or(0), SIGINT);
    EXPECT_EQ((*notifier)->wait(waitCtx).value_or(0), SIGTERM);
    EXPECT_EQ((*notifier)->wait(waitCtx).value_or(0), SIGINT);
  }
  // Removed again: the previous dispositions are back and a new install works.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  EXPECT_TRUE(SignalNotifier::install());
}

// SIGHUP, when asked for, is an event that neither cancels nor counts.
TEST(Signals, HangupIsQueuedWithoutCancelling) {
  auto [ctx, cancel] = Context::background().withCancel();
  {
    auto notifier = SignalNotifier::install(cancel, true);
    ASSERT_TRUE(notifier) << notifier.error().message();
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_FALSE(ctx.done());
    EXPECT_EQ((*notifier)->count(), 0);
    EXPECT_EQ((*notifier)->wait(Context::background().withTimeout(5s)).value_or(0), SIGHUP);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(ctx.done());
  }
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(Signals, WaiterWakesOnSignalFromAnotherThreadOrEndsWithContext) {
  auto notifier = SignalNotifier::install();
  ASSERT_TRUE(notifier);

  // Nothing is queued yet, so only the timeout can end this wait.
  auto r = (*notifier)->wait(Context::background().withTimeout(20ms));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errDeadlineExceeded));

  std::thread sender([] {
    // The delay gives the main thread time to block in wait() first; the 10 s there is only an
    // upper bound.
    std::this_thread::sleep_for(20ms);
    ::kill(::getpid(), SIGTERM);
  });
  r = (*notifier)->wait(Context::background().withTimeout(10s));
  sender.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, SIGTERM);
}

}  // namespace
}  // namespace korvane::platform
