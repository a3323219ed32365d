/*
 * Formats one log line per frame; the enabled check comes first, so a quiet run skips the
 * timestamp and hex text.
 */
#include "proto/mbus/debug.hpp"

#include <chrono>

#include "base/text.hpp"
#include "base/timestamp.hpp"

namespace korvane::mbus {

void logFrame(std::string_view direction, std::span<const uint8_t> bytes) {
  if (!DebugLog::enabled()) return;
  debugf("{} {} {}", formatTimestampLocal(std::chrono::system_clock::now()), direction,
         hexSpaced(bytes));
}

}  // namespace korvane::mbus
