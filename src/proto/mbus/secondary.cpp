#include "proto/mbus/secondary.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/ascii.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "proto/mbus_app/medium.hpp"

namespace korvane::mbus {
namespace {

std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = text.find('.', start);
    // Without a further dot the count is huge and substr cuts it to the rest of the text. Empty
    // parts are kept: "a..b" gives three.
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One hex byte of a dotted address or a mask; `what` names it in the error.
Result<uint8_t> hexByte(std::string_view text, std::string_view what) {
  auto v = parseUint(text, 16, 8);
  if (!v) return fail(wrapf(v.error(), "invalid {} {}", what, quote(text)));
  return static_cast<uint8_t>(*v);
}

}  // namespace

std::array<uint8_t, 8> SecondaryAddr::Bytes() const {
  return {ID[0],
          ID[1],
          ID[2],
          ID[3],
          static_cast<uint8_t>(Mfr & 0xFF),
          static_cast<uint8_t>(Mfr >> 8),
          Version,
          Medium};
}

Result<SecondaryAddr> ParseSecondary(std::string_view text) {
  const auto parts = splitDots(text);
  if (parts.size() != 4) return fail(errorf("expected ID.MFR.VER.MED (got {})", quote(text)));
  SecondaryAddr a;
  a.ID = TRY(encodeBCDID(parts[0]));
  a.Mfr = TRY(encodeMfr(parts[1]));
  a.Version = TRY(hexByte(parts[2], "version"));
  a.Medium = TRY(hexByte(parts[3], "medium"));
  return a;
}

Result<std::array<uint8_t, 4>> encodeBCDID(std::string_view text) {
  if (text.size() != 8) return fail(errorf("BCD ID must be 8 digits (got {})", quote(text)));
  std::array<uint8_t, 4> id{};
  for (size_t i = 0; i < 8; ++i) {
    const char c = text[i];
    uint8_t nibble = 0;
    if (c >= '0' && c <= '9') {
      nibble = static_cast<uint8_t>(c - '0');
    } else if (c == 'F' || c == 'f') {
      nibble = 0xF;
    } else {
      return fail(errorf("invalid BCD digit in {}", quote(text)));
    }
    // Each pair of digits fills one byte, from the last byte down: '1' and '2' of "12345678" make
    // id[3] = 0x12, '7' and '8' make id[0] = 0x78. The OR relies on the array starting at zero.
    id[3 - i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? nibble << 4 : nibble);
  }
  return id;
}

Result<uint16_t> encodeMfr(std::string_view text) {
  const std::string up = asciiUpper(text);
  // Tested before the length, since the wildcard has four characters.
  if (up == "FFFF") return uint16_t{0xFFFF};
  if (up.size() != 3) {
    return fail(errorf("manufacturer must be 3 letters or FFFF (got {})", quote(up)));
  }
  unsigned code = 0;
  for (char c : up) {
    if (c < 'A' || c > 'Z')
      return fail(errorf("manufacturer letters must be A-Z (got {})", quote(up)));
    // Five bits per letter with A as 1: ABC is 1 << 10 | 2 << 5 | 3 = 0x0443. ZZZ gives 0x6B5A, so
    // no letters can produce the wildcard 0xFFFF.
    code = code << 5 | static_cast<unsigned>(c - 64);
  }
  return static_cast<uint16_t>(code);
}

std::string encodeMfrString(std::string_view letters) {
  auto code = encodeMfr(letters);
  if (!code) return "FFFF";
  return fmt::format("{:02X}{:02X}", *code >> 8, *code & 0xFF);
}

Result<std::array<uint8_t, 8>> parseMask(std::string_view mask) {
  // Guarantees that the substr calls below stay in range.
  if (mask.size() != 16) return fail(errorf("mask must be 16 hex chars (got {})", mask.size()));
  const auto id = TRY(encodeBCDID(mask.substr(0, 8)));
  const uint8_t hi = TRY(hexByte(mask.substr(8, 2), "mfr high byte"));
  const uint8_t lo = TRY(hexByte(mask.substr(10, 2), "mfr low byte"));
  const uint8_t version = TRY(hexByte(mask.substr(12, 2), "version"));
  const uint8_t medium = TRY(hexByte(mask.substr(14, 2), "medium"));
  // The manufacturer bytes swap places: "1234567804430107" becomes 78 56 34 12 43 04 01 07.
  return std::array<uint8_t, 8>{id[0], id[1], id[2], id[3], lo, hi, version, medium};
}

std::string secondaryText(std::span<const uint8_t, 8> ident) {
  return fmt::format("{:02X}{:02X}{:02X}{:02X}.{}.{:02X}.{:02X}", ident[3], ident[2], ident[1],
                     ident[0], decodeMfr(ident[4], ident[5]), ident[6], ident[7]);
}

bool selectionMatches(const std::array<uint8_t, 8>& selection, std::span<const uint8_t, 8> ident) {
  for (size_t i = 0; i < 4; ++i) {
    for (int shift : {0, 4}) {
      // Each ID digit is compared alone: a selection byte of 0xF8 accepts 0x78 and 0x18 but not
      // 0x79.
      const int want = (selection[i] >> shift) & 0x0F;
      if (want != 0x0F && want != ((ident[i] >> shift) & 0x0F)) return false;
    }
  }
  // The manufacturer is a wildcard only as a whole; a single 0xFF byte must match exactly.
  const bool anyMfr = selection[4] == 0xFF && selection[5] == 0xFF;
  if (!anyMfr && (selection[4] != ident[4] || selection[5] != ident[5])) return false;
  for (size_t i : {6u, 7u}) {
    if (selection[i] != 0xFF && selection[i] != ident[i]) return false;
  }
  return true;
}

SecondaryHit hitFromFrame(const DecodedFrame& frame) {
  // Builds the same layout that parseMask reads. ID 12345678, manufacturer ABC, version 1 and
  // medium code 7 give "1234567804430107".
  return {fmt::format("{}{}{:02X}{:02X}", frame.ID, encodeMfrString(frame.Manufacturer),
                      frame.Version, mediumCodeFromName(frame.Medium)),
          frame.PrimaryAddr};
}

}  // namespace korvane::mbus
