#pragma once

// The EN 13757-3 date and time types as the decoder prints them. Each takes
// the record's data bytes (least significant first) and never fails: bytes
// that are too few or out of range print as their hexadecimal form.

#include <cstdint>
#include <span>
#include <string>

namespace korvane::mbus {

// Type G (date): "2017-12-31", "invalid (0x0000)".
std::string decodeTypeGDate(std::span<const uint8_t> data);
// Type F (date and time to the minute): "2019-12-31T11:30", "invalid (0x2C7F0B9E)".
std::string decodeTypeFDatetime(std::span<const uint8_t> data);
// Type I (six bytes, to the second): "2019-12-31T11:30:05", "invalid (0x...)".
std::string decodeTypeIDatetime(std::span<const uint8_t> data);

}  // namespace korvane::mbus
