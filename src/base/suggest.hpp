#pragma once

// "Did you mean ...?": the known word a typing slip most likely came from.

#include <optional>
#include <span>
#include <string_view>

namespace korvane {

// The candidate closest to `word` when a slip or two (a letter wrong, left
// out, added or swapped with its neighbour, in any letter case) explains
// the difference, or when one is the start of the other ("baudrate" for
// "baud", "modbus" for "modbus+tcp"); nullopt when none comes close.
std::optional<std::string_view> closestWord(std::string_view word,
                                            std::span<const std::string_view> candidates);

}  // namespace korvane
