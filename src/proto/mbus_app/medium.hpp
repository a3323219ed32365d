#pragma once

// The medium byte of a meter's identity (the same codes in the answer header
// and in the secondary address) and its names.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::mbus {

// The medium's name ("water"), or "0x%02X" of a code without one.
std::string decodeMedium(uint8_t code);

// The code of a name that decodeMedium gives, including the "0x%02X" form;
// 0 for anything else.
uint8_t mediumCodeFromName(std::string_view name);

}  // namespace korvane::mbus
