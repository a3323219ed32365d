#pragma once

// The output streams a command writes to. Commands never touch std::cout or
// std::cerr themselves, so tests can run them in-process and capture both.

#include <ostream>

namespace korvane::cli {

struct Streams {
  std::ostream& out;  // results and requested help
  std::ostream& err;  // progress, diagnostics and usage on a wrong call
};

}  // namespace korvane::cli
