/*
 * Exercises the error type: wrapping with context, lookup by identity or payload through the
 * chain, and early return with TRY.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

const Error errSentinel("sentinel");

Result<int> half(int n) {
  if (n % 2 != 0) return fail(errorf("{} is odd", n));
  return n / 2;
}

// TRY yields the value or returns the error from this function. For 6 the first half gives 3 and
// the second call fails with "3 is odd"; for 5 the first call already fails.
Result<int> quarter(int n) {
  int h = TRY(half(n));
  return TRY(half(h));
}

TEST(Error, WrapKeepsChainAndFormatsContext) {
  Error err = wrapf(wrapf(errSentinel, "read {}", "holding/0"), "open {}", "dev");
  EXPECT_EQ(err.message(), "open dev: read holding/0: sentinel");
  EXPECT_TRUE(err.is(errSentinel));
  EXPECT_FALSE(err.is(Error("sentinel")));  // identity, not text
  ASSERT_NE(err.cause(), nullptr);
  EXPECT_EQ(err.cause()->message(), "read holding/0: sentinel");
}

// Marking an error as a usage error adds no text, and the mark is still found after further
// wrapping.
TEST(Error, UsageErrorKeepsMessageAndIsFoundThroughTheChain) {
  Error usage = usageError(errSentinel);
  EXPECT_EQ(usage.message(), "sentinel");
  EXPECT_TRUE(usage.is(errSentinel));
  EXPECT_TRUE(isUsageError(wrapf(usage, "cat")));
  EXPECT_FALSE(isUsageError(wrapf(errSentinel, "cat")));
  EXPECT_EQ(usageErrorf("requires {} args", 2).message(), "requires 2 args");
}

struct Payload {
  int code;
};

// The payload sits one level below the wrapping error, so as() has to search the chain.
TEST(Error, TypedPayloadLookUp) {
  Error err = wrapf(Error::withPayload("exception 2", Payload{2}), "read");
  ASSERT_NE(err.as<Payload>(), nullptr);
  EXPECT_EQ(err.as<Payload>()->code, 2);
  EXPECT_EQ(Error("plain").as<Payload>(), nullptr);
}

TEST(Error, TryPropagatesFirstFailure) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().message(), "3 is odd");
  EXPECT_EQ(quarter(5).error().message(), "5 is odd");
}

}  // namespace
}  // namespace korvane
