#pragma once

// The output streams a command writes to. Commands never touch std::cout or
// std::cerr themselves, so tests can run them in-process and capture both.

#include <cstddef>
#include <ostream>

namespace korvane::cli {

// Whether a stream goes to a terminal, and how wide it is (0: unknown).
struct Terminal {
  bool isTerminal = false;
  size_t columns = 0;
};

struct Streams {
  std::ostream& out;  // results and requested help
  std::ostream& err;  // progress, diagnostics and usage on a wrong call
  Terminal outTerminal{};
  Terminal errTerminal{};
};

}  // namespace korvane::cli
