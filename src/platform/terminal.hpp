#pragma once

// What a command may know of the terminal it writes to: whether there is
// one, and how wide it is.

#include <cstddef>

namespace korvane::platform {

struct TerminalInfo {
  bool isTerminal = false;
  size_t columns = 0;  // 0 when unknown
};

// The terminal on `fd`, if any; its width from the terminal itself, else
// from $COLUMNS.
TerminalInfo terminalOf(int fd);

}  // namespace korvane::platform
