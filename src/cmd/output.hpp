#pragma once

// Writing a command's results so that a failed write (a full disk, a closed
// pipe) ends the command with an error instead of passing unnoticed.

#include <ostream>
#include <string_view>

#include "base/error.hpp"

namespace korvane::cmd {

// Writes `text` and flushes; fails with "write output: <reason>".
Result<> writeOutput(std::ostream& out, std::string_view text);

}  // namespace korvane::cmd
