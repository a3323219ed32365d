#pragma once

// Runs system tools (lsof, fuser, systemctl, dmesg, sudo, rm) directly with
// an argument vector: no shell is involved, so no argument can change what
// runs. Output is captured; the context bounds the run and kills the child
// when it ends.

#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"

namespace korvane::platform {

struct ProcessResult {
  int exitCode = -1;  // -1 when a signal ended the process
  int signal = 0;     // the signal that ended it, 0 when it exited
  std::string out;    // standard output, with standard error when combined
  std::string err;    // standard error when kept apart

  bool success() const { return exitCode == 0; }
};

struct RunOptions {
  // Standard output and standard error captured together, interleaved as written.
  bool combineOutput = false;
};

// The cause of lookPath's failure for a name that no PATH entry holds.
extern const Error errNotFoundInPath;  // "executable file not found in $PATH"

// The executable `name` resolves to: itself when it contains a slash,
// otherwise the first match in the absolute entries of $PATH (relative ones,
// the current directory among them, are never searched).
// Error: `exec: "lsof": executable file not found in $PATH`.
Result<std::string> lookPath(std::string_view name);
// The same over an explicit search path.
Result<std::string> lookPathIn(std::string_view name, std::string_view searchPath);

// Runs argv[0] (looked up with lookPath) with the rest as its arguments,
// standard input from /dev/null. A non-zero exit is a result, not an error;
// errors are a program that cannot be found or started, and the context
// ending ("run sleep: context deadline exceeded"), which kills the child.
// The run ends when the child does, even if a process it left behind still
// holds its output open.
Result<ProcessResult> runProcess(const Context& ctx, std::span<const std::string> argv,
                                 RunOptions options = {});

}  // namespace korvane::platform
