#include "cmd/scan/progress.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane::cmd {
namespace {

TEST(ProgressLine, InPlaceOnATerminalPlainLinesElsewhere) {
  std::ostringstream tty;
  ProgressLine onTerminal(tty, true);
  onTerminal.show("  Probing 1 ...");
  onTerminal.show("  Probing 2 ...");
  onTerminal.line("  [FOUND] address 2\n");
  EXPECT_EQ(tty.str(), "\r  Probing 1 ...\r  Probing 2 ...\r" + std::string(15, ' ') +
                           "\r  [FOUND] address 2\n");

  // A log: the first state as a line, the next ones only after a while;
  // every result line as it comes, and never a "\r".
  std::ostringstream log;
  ProgressLine inLog(log, false);
  inLog.show("  Probing 1 ...");
  inLog.show("  Probing 2 ...");
  inLog.line("  [FOUND] address 2\n");
  EXPECT_EQ(log.str(), "Probing 1 ...\n  [FOUND] address 2\n");
}

}  // namespace
}  // namespace korvane::cmd
