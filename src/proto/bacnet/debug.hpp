#pragma once

// The BACnet debug log (see base/debug_log.hpp).

#include "base/debug_log.hpp"

namespace korvane::bacnet {

inline constexpr DebugLog debugf{"[bacnet] "};

}  // namespace korvane::bacnet
