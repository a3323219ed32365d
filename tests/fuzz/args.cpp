// Arbitrary argument vectors (split on NUL bytes) through a command's option
// set: one option of each kind, then parseArgs.
#include "cli/args.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  std::ostringstream out, err;
  const korvane::cli::Streams streams{out, err};
  auto fs = korvane::cli::newSubFlagSet("fuzz", args, streams);
  bool json = false;
  int64_t from = 0;
  std::string mask;
  korvane::Duration timeout{};
  fs.BoolVar(json, "json", false, "print JSON");
  fs.IntVar(from, "from", 1, "first address");
  fs.StringVar(mask, "mask", "FFFF", "mask");
  fs.DurationVar(timeout, "timeout", std::chrono::seconds(1), "per address");
  auto parsed = korvane::cli::parseArgs(fs, args);
  // Every failure is a wrong call, never anything else.
  if (!parsed && !korvane::isUsageError(parsed.error())) __builtin_trap();
  return 0;
}
