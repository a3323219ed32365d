#pragma once

// The text forms of the M-Bus scans' results: the fields of a meter found by
// the secondary search, the address `cat` accepts for it, and the URI the
// follow-up commands name.

#include <string>
#include <string_view>

#include "proto/mbus/secondary.hpp"

namespace korvane::cmd {

// One meter found by the secondary scan. With an address of other than 16
// characters only the first two fields are filled.
struct SecondaryScanHit {
  int PrimaryAddr = 0;
  std::string SecondaryAddr{};  // 16 characters: ID, manufacturer code, version, medium
  std::string ID{};
  std::string Manufacturer{};  // three letters, or the four hex characters
  std::string Version{};
  std::string Medium{};
  std::string MediumName{};  // empty when unknown
};

SecondaryScanHit secondaryHitFrom(const mbus::SecondaryHit& hit);

// "12345678.ABC.01.07": the dotted form mbus/sec: addresses take.
std::string formatSecAddr(const SecondaryScanHit& hit);

// "0443" → "ABC"; a text that is not four hex digits naming three letters
// A-Z comes back unchanged.
std::string decodeMfrHex(std::string_view text);

// "07" → "water"; empty for a code we do not know.
std::string decodeMediumName(std::string_view code);

// An mbus+rtu URI with the line settings it leaves out filled in (2400 baud,
// 8 data bits, even parity, one stop bit) and its query sorted; any other
// URI, or one that does not parse, unchanged.
std::string mbusCanonicalURI(std::string_view uri);

}  // namespace korvane::cmd
