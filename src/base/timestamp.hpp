#pragma once

// RFC 3339 timestamps with up to nine fraction digits, trailing zeros of the
// fraction dropped, "Z" for a zero offset, else "+02:00".

#include <chrono>
#include <string>

namespace korvane {

using WallTime = std::chrono::system_clock::time_point;

// In UTC: "2026-12-15T05:03:42.5Z".
std::string formatTimestampUTC(WallTime t);
// In the local time zone of the process (TZ): "2026-12-15T06:03:42.5+01:00".
std::string formatTimestampLocal(WallTime t);

}  // namespace korvane
