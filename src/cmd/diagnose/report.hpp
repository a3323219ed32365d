#pragma once

// diagnose's results on standard output: one JSON document, or the report
// with the working configurations, a recommended URI and the test matrix.

#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cmd/diagnose/sweep.hpp"

namespace korvane::cmd {

// Both fail only when writing fails.
Result<> outputJSON(std::ostream& out, const std::vector<TestResult>& results, int address,
                    const std::string& path, int successes);
Result<> outputHuman(std::ostream& out, const std::vector<TestResult>& results, int address,
                     const std::string& path, int successes);

}  // namespace korvane::cmd
