// Fixed build identity for the tests (the program gets its own from the build).
#include "cmd/buildinfo.hpp"

namespace korvane::buildinfo {
const char* const version = "1.2.3";
const char* const commit = "0123abc";
const char* const date = "2026-01-02T03:04:05Z";
}  // namespace korvane::buildinfo
