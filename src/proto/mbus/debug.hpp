#pragma once

// The M-Bus debug log (see base/debug_log.hpp): every frame sent and every
// answer received, in hexadecimal with the time, so a capture of the bus is
// one KORVANE_DEBUG=1 away.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/debug_log.hpp"

namespace korvane::mbus {

inline constexpr DebugLog debugf{"[korvane][mbus] "};

// "2027-01-03T07:30:00.123Z send 10 7b 05 80 16" (direction "send" or "recv").
void logFrame(std::string_view direction, std::span<const uint8_t> bytes);

}  // namespace korvane::mbus
