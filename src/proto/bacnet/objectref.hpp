#pragma once

// Object references as addresses carry them: TYPEINSTANCE[.PROPERTY], for
// example "av53", "ai1.units", "dev1234.object-list", "av3.77".

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace korvane::bacnet {

struct ObjectRef {
  uint16_t type = 0;
  uint32_t instance = 0;
  uint32_t property = 0;  // present-value when the reference names none
};

Result<ObjectRef> ParseObjectRef(std::string_view text);

}  // namespace korvane::bacnet
