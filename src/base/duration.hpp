#pragma once

// Durations as users type them ("1h30m", "1.5s", "500ms", "-2us", "0") and as
// the program prints them ("1h30m0s", "1.5s", "500ms", "0s").

#include <string>
#include <string_view>

#include "base/context.hpp"

namespace korvane {

// Parses one or more decimal numbers, each with an optional fraction and a
// unit (ns, us, µs, ms, s, m, h), with an optional leading sign. A number
// without unit is an error except "0". Errors name the text: `invalid duration "5x"`.
Result<Duration> parseDuration(std::string_view text);

// Largest unit first, smaller units kept down to seconds ("5m0s", "1h0m0s",
// "1.234s"); below one second in ms, µs or ns ("500ms", "1.5ms"); zero as "0s".
std::string formatDuration(Duration d);

}  // namespace korvane
