/*
 * Hands the process's arguments, standard streams and terminal widths to korvane::cmd::Main and
 * returns its status.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cmd/dispatch.hpp"
#include "platform/terminal.hpp"

int main(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and argv + 1 would lie beyond the end of the
  // range.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto out = korvane::platform::terminalOf(STDOUT_FILENO);
  const auto err = korvane::platform::terminalOf(STDERR_FILENO);
  const int status = korvane::cmd::Main(args, {.out = std::cout,
                                               .err = std::cerr,
                                               .outTerminal = {out.isTerminal, out.columns},
                                               .errTerminal = {err.isTerminal, err.columns}});
  std::cout.flush();
  return status;
}
