#pragma once

// Secondary addresses (EN 13757-3): the 8-byte record a selection frame
// carries, its dotted text form "12345678.ABC.01.07", the 16-character mask
// form of the wildcard search, and the outcomes of probes.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "proto/mbus_app/frame.hpp"

namespace korvane::mbus {

struct SecondaryAddr {
  std::array<uint8_t, 4> ID{};  // BCD, least significant byte first; nibble F is a wildcard
  uint16_t Mfr = 0;             // 0xFFFF: any manufacturer
  uint8_t Version = 0;          // 0xFF: any
  uint8_t Medium = 0;           // 0xFF: any

  // The wire order: ID, manufacturer low and high byte, version, medium.
  std::array<uint8_t, 8> Bytes() const;
};

// "ID.MFR.VER.MED": 8 digits or F, 3 letters or FFFF, two hex bytes.
Result<SecondaryAddr> ParseSecondary(std::string_view text);

// "12345678" → 78 56 34 12; "F" or "f" is the wildcard nibble.
Result<std::array<uint8_t, 4>> encodeBCDID(std::string_view text);
// "ABC" → 0x0443; "FFFF" (any case) → 0xFFFF.
Result<uint16_t> encodeMfr(std::string_view text);
// Four upper-case hex digits of encodeMfr, or "FFFF" when the letters do not encode.
std::string encodeMfrString(std::string_view letters);
// 16 hex characters: ID digits, manufacturer code (high byte first),
// version, medium → the 8 selection bytes.
Result<std::array<uint8_t, 8>> parseMask(std::string_view mask);

// The outcome of a probe of a primary address or of a secondary mask.
enum ProbeResult : int {
  ProbeNone = 0,       // no answer within the caller's time
  ProbeFound = 1,      // one clean E5 and nothing after it
  ProbeCollision = 2,  // a garbled answer or more than one: several slaves answered
  ProbeError = 3,      // the probe could not be carried out
};
using SecondaryProbeResult = ProbeResult;

// One meter found by the wildcard search.
struct SecondaryHit {
  std::string Addr;         // the full secondary address in mask form, no wildcards
  uint8_t PrimaryAddr = 0;  // the A field of its answer
};

using ScanSecondaryCallback = std::function<void(const SecondaryHit&)>;

// The identification of an answer (its 8 header bytes in selection order):
// "12345678.ABC.01.07".
std::string secondaryText(std::span<const uint8_t, 8> ident);
// True when `ident` has every fixed position of `selection`: an ID digit
// other than F, a manufacturer other than FFFF, a version or medium other
// than FF.
bool selectionMatches(const std::array<uint8_t, 8>& selection, std::span<const uint8_t, 8> ident);

// The hit a meter's decoded answer stands for.
SecondaryHit hitFromFrame(const DecodedFrame& frame);

}  // namespace korvane::mbus
