#pragma once

// The Modbus debug log (see base/debug_log.hpp).

#include "base/debug_log.hpp"

namespace korvane::modbus {

inline constexpr DebugLog debugf{"[korvane][modbus] "};

}  // namespace korvane::modbus
