/*
 * Tells whether a descriptor is a terminal and, only if so, looks for its width.
 */
#include "platform/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/numbers.hpp"

namespace korvane::platform {

TerminalInfo terminalOf(int fd) {
  TerminalInfo info;
  info.isTerminal = ::isatty(fd) == 1;
  if (!info.isTerminal) return info;
  winsize size{};
  // A terminal can report zero columns; $COLUMNS is then tried, and unusable text there leaves 0.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    info.columns = size.ws_col;
  } else if (const char* columns = std::getenv("COLUMNS")) {
    info.columns = parseUint(columns, 10, 16).value_or(0);
  }
  return info;
}

}  // namespace korvane::platform
