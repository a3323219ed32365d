#pragma once

// The BACnet numbers this program prints by name: error classes and codes,
// reject and abort reasons, and engineering units (object types and
// properties: proto/objectref.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proto/objectref.hpp"

namespace korvane::bacnet {

// "property", or "class-%d" for a class not in the table.
std::string errorClassName(uint32_t errorClass);
// "unknown-property", or "code-%d".
std::string errorCodeName(uint32_t code);
// The standard's names of a Reject's and an Abort's reason
// ("unrecognized-service", "segmentation-not-supported"), or nullopt.
std::optional<std::string_view> rejectReasonName(uint8_t reason);
std::optional<std::string_view> abortReasonName(uint8_t reason);
// The unit's symbol ("°C" for 62), else its standard name
// ("degrees-phase" for 14), else "unit-%d".
std::string unitName(uint32_t unit);

}  // namespace korvane::bacnet
