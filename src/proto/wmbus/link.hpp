#pragma once

// The EN 13757-4 link layer: telegrams as they come off the air (frame
// format A or B, with their CRCs) or as receivers hand them over (the CRCs
// already removed), all turned into one form: the L field, then the
// telegram's bytes without CRCs, L counting them.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvane::wmbus {

enum class FrameFormat {
  Unknown,  // the CRCs were removed before we saw the telegram
  A,
  B,
};

std::string_view formatName(FrameFormat f);  // "A", "B", ""

struct LinkFrame {
  FrameFormat Format = FrameFormat::Unknown;
  std::vector<uint8_t> Telegram;  // L C M M A A A A A A CI ..., without CRCs
};

// The smallest telegram: L, C, M (2 bytes), A (6 bytes) and a CI field.
inline constexpr size_t kMinTelegram = 11;

// Takes a telegram from its L field on, in whichever form it arrived: the
// bytes of format A with its block CRCs, of format B with its CRCs, or
// without CRCs. A frame whose CRC does not check is the error "link CRC
// mismatch in block N"; a length that fits no form, "telegram L=N does not
// fit its M bytes".
Result<LinkFrame> readLinkFrame(std::span<const uint8_t> bytes);

// The bytes of `telegram` (without CRCs, L counting none) on the air in
// `format` (A or B), with L as that format counts it.
std::vector<uint8_t> withLinkCRCs(std::span<const uint8_t> telegram, FrameFormat format);

}  // namespace korvane::wmbus
