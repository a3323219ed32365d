#include "proto/bacnet/debug.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korvane::bacnet {

namespace {

bool isSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

bool debugEnabled() {
  return isSet("KORVANE_DEBUG") || isSet("PC_DEBUG");
}

void writeDebugLine(std::string_view text) {
  // One write per line, so lines of concurrent clients do not interleave.
  std::string line = "[bacnet] ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace korvane::bacnet
