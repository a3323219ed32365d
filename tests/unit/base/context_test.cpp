/*
 * Checks that a wait on a Context ends by deadline, by cancellation or by a ready descriptor, and
 * that the caller can tell these outcomes apart. The 10 s and 1 h limits lie far beyond the short
 * delays under test, so a missed wake-up shows as a stall.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

namespace korvane {
namespace {

using namespace std::chrono_literals;

TEST(Context, DeadlineEndsWaitWithSentinel) {
  auto ctx = Context::background().withTimeout(20ms);
  auto r = ctx.sleep(10s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errDeadlineExceeded));
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_TRUE(ctx.done());
}

TEST(Context, ChildNeverOutlivesParentDeadline) {
  auto parent = Context::background().withTimeout(1s);
  auto child = parent.withTimeout(1h);
  EXPECT_EQ(child.deadline(), parent.deadline());
}

TEST(Context, CancelReachesChildrenAndWakesWaiters) {
  auto [ctx, cancel] = Context::background().withCancel();
  auto child = ctx.withTimeout(1h);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  // Nothing is written to the pipe, so the parent's cancel is what ends this wait.
  auto r = child.waitFd(fds[0], POLLIN);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errCanceled));
  EXPECT_EQ(r.error().message(), "context canceled");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Context, WaitReportsReadyFdAndOwnTimeout) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto ctx = Context::background();
  // Running into the call's own time limit is a plain false, not an error as when the context
  // ends.
  EXPECT_EQ(ctx.waitFd(fds[0], POLLIN, Clock::now() + 10ms).value(), false);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(ctx.waitFd(fds[0], POLLIN, Clock::now() + 1s).value(), true);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace korvane
