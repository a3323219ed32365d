#include "base/debug_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvane {

namespace {

bool isSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

bool DebugLog::enabled() {
  return isSet("KORVANE_DEBUG") || isSet("PC_DEBUG");
}

void DebugLog::writeLine(std::string_view text) const {
  // One write per line, so lines of concurrent clients do not interleave.
  std::string line(prefix_);
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace korvane
