#pragma once

// Decoding an M-Bus long frame that carries an EN 13757-3 variable-data
// answer (CI 0x72): the meter's identity from the fixed header and its data
// records. A malformed frame is an error; trouble inside the records never
// is (the record carries an error text, or the list ends).

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "proto/mbus_app/frame.hpp"

namespace korvane::mbus {

// Decodes a whole long frame (68 L L 68 C A CI data CS 16). Yields nullopt,
// without error, for a well-formed frame whose CI is not 0x72.
Result<std::optional<DecodedFrame>> DecodeFrame(std::span<const uint8_t> frame);

}  // namespace korvane::mbus
