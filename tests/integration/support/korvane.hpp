#pragma once

// The korvane program as a child process, for the tests of its commands:
// that it could be started and finished in time is part of every test.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "integration/support/process.hpp"

namespace korvane::test {

inline ProcessResult korvane(std::vector<std::string> args,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  ProcessResult r = runProcess(KORVANE_BIN, {.args = std::move(args), .timeout = timeout});
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(r.timedOut);
  return r;
}

}  // namespace korvane::test
