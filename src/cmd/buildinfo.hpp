#pragma once

// Identity of this build, filled in by the build system.
namespace korvane::buildinfo {
extern const char* const version;
extern const char* const commit;
extern const char* const date;
}  // namespace korvane::buildinfo
