/*
 * Hands the arguments after the program name to Main and exits with its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cmd/dispatch.hpp"

int main(int argc, char** argv) {
  // With argc 0 the range is empty instead of starting past its end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = korvane::cmd::Main(args, {std::cout, std::cerr});
  std::cout.flush();
  return status;
}
