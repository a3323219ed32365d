// The text forms of the M-Bus scans' results.

#include "cmd/scan/mbus_text.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.hpp"
#include "base/numbers.hpp"
#include "base/url.hpp"

namespace korvane::cmd {

namespace {

constexpr size_t secondaryLen = 16;

// Our own wording for display, shorter than the decoder's medium keys.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> mediumNames = {{
    {"00", "other"},
    {"01", "oil"},
    {"02", "electricity"},
    {"03", "gas"},
    {"04", "heat"},
    {"05", "steam"},
    {"06", "hot water"},
    {"07", "water"},
    {"08", "heat cost allocator"},
    {"09", "compressed air"},
    {"0A", "cooling (outlet)"},
    {"0B", "cooling (inlet)"},
    {"0C", "heat (inlet)"},
    {"0D", "heat/cooling"},
    {"0E", "bus/system"},
    {"0F", "unknown"},
    {"16", "cold water"},
    {"17", "dual water"},
    {"18", "pressure"},
    {"19", "A/D converter"},
}};

// The line settings a canonical mbus+rtu URI always names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> lineDefaults = {{
    {"baud", "2400"},
    {"parity", "E"},
    {"data", "8"},
    {"stop", "1"},
}};

}  // namespace

SecondaryScanHit secondaryHitFrom(const mbus::SecondaryHit& hit) {
  SecondaryScanHit h{.PrimaryAddr = hit.PrimaryAddr, .SecondaryAddr = hit.Addr};
  if (hit.Addr.size() != secondaryLen) return h;
  h.ID = hit.Addr.substr(0, 8);
  h.Manufacturer = decodeMfrHex(hit.Addr.substr(8, 4));
  h.Version = hit.Addr.substr(12, 2);
  h.Medium = hit.Addr.substr(14, 2);
  h.MediumName = decodeMediumName(h.Medium);
  return h;
}

std::string formatSecAddr(const SecondaryScanHit& hit) {
  std::string mfr = hit.Manufacturer;
  if (mfr.size() != 3) {
    mfr = hit.SecondaryAddr.size() > 8 ? hit.SecondaryAddr.substr(8, 4) : std::string();
  }
  return fmt::format("{}.{}.{}.{}", hit.ID, mfr, hit.Version, hit.Medium);
}

std::string decodeMfrHex(std::string_view text) {
  if (text.size() != 4 || text == "FFFF") return std::string(text);
  auto hi = parseUint(text.substr(0, 2), 16, 8);
  auto lo = parseUint(text.substr(2, 2), 16, 8);
  if (!hi || !lo) return std::string(text);
  const uint64_t code = *hi << 8 | *lo;
  std::string letters;
  for (int shift : {10, 5, 0}) {
    const uint64_t v = (code >> shift) & 0x1F;
    if (v < 1 || v > 26) return std::string(text);
    letters += static_cast<char>('A' - 1 + v);
  }
  return letters;
}

std::string decodeMediumName(std::string_view code) {
  const std::string upper = asciiUpper(code);
  const auto* it = std::find_if(mediumNames.begin(), mediumNames.end(),
                                [&](const auto& row) { return row.first == upper; });
  return it == mediumNames.end() ? std::string() : std::string(it->second);
}

std::string mbusCanonicalURI(std::string_view uri) {
  auto url = parseUrl(uri);
  if (!url || url->scheme != "mbus+rtu") return std::string(uri);
  auto params = url->queryPairs();
  for (const auto& [name, value] : lineDefaults) {
    if (!url->query(name).empty()) continue;
    // An empty first value replaces every value of that name.
    std::erase_if(params, [name = name](const auto& p) { return p.first == name; });
    params.emplace_back(name, value);
  }
  url->rawQuery = encodeQuery(std::move(params));
  return url->toString();
}

}  // namespace korvane::cmd
