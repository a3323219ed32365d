#pragma once

// Point keys of generated profiles, made from object names.

#include <string>
#include <string_view>

namespace korvane::bacnet {

// The name in lower case (Unicode lower-casing), every run of characters
// other than a-z and 0-9 turned into one "_", leading and trailing "_"
// removed: "Room Temp (°C)" gives "room_temp_c". May be empty.
std::string profileKey(std::string_view name);

}  // namespace korvane::bacnet
