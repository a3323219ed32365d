#pragma once

// Runs a program as a child process (no shell), feeds it optional input and
// captures its standard output, standard error and exit status, killing it
// (and everything it started) when it outlives its time limit.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

// Every field has an initializer: `{.args = {"version"}}` names only what it sets.
struct ProcessOptions {
  std::vector<std::string> args{};  // after the program name
  // Changes to our own environment: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env{};
  std::string input{};  // written to the child's standard input, which is then closed
  std::chrono::milliseconds timeout{30'000};
};

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  int signal = 0;   // the signal that ended the child, if one did
  bool timedOut = false;
  std::string out;
  std::string err;
  std::string error;  // why the child could not be started; empty when it was
};

// `program` is a path, or a name looked up in PATH.
ProcessResult runProcess(const std::string& program, const ProcessOptions& options = {});

}  // namespace korvane::test
