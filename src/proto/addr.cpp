/*
 * Turns address text into a ReadSpec and a Modbus device URI into its connection settings, without
 * any device access. ParseReadSpec splits the text into kind, address and format, then branches by
 * kind: BACnet objects, wireless meter IDs and secondary M-Bus addresses are brought to one
 * spelling and returned early, while numeric addresses go on to the count and range checks. Modbus
 * kinds then pass checkModbusSpec, which needs the finished address, count and format together.
 * CheckForScheme is a separate step for callers that also know the device's scheme.
 */
#include "proto/addr.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "base/numbers.hpp"
#include "base/suggest.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "proto/objectref.hpp"

namespace korvane::addr {

namespace {

// Matched as written, so Holding/1 is an unknown kind; the same list feeds the suggestion in that
// error. ident is absent because ParseReadSpec takes it before it looks for a slash.
constexpr std::array<std::string_view, 7> kinds = {"coil", "discrete", "holding", "input",
                                                   "mbus", "bacnet",   "wmbus"};

// 16-bit registers, 32-bit integers, 32-bit floats, M-Bus request types.
constexpr std::array<std::string_view, 23> knownFormats = {
    "u16",     "s16",     "u32",     "u32le",   "u32ws", "u32bs", "u32wbs", "s32",
    "s32le",   "s32ws",   "f32",     "f32be",   "f32le", "f32ws", "f32bs",  "f32wbs",
    "f32abcd", "f32cdab", "f32badc", "f32dcba", "ud1",   "ud2",   "nke"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view s) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Keeps empty parts, so a stray dot changes the number of parts: 12345678. gives two, and empty
// text gives one empty part. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

Result<> validateFormat(std::string_view format) {
  if (format.empty()) return {};
  const std::string lower = asciiLower(format);
  // raw: has to be accepted before the colon test below, since it carries a colon itself. That
  // test catches u16:2, where the count was put after the format.
  if (contains(knownFormats, lower) || lower.starts_with("raw:")) return {};
  if (format.find(':') != std::string_view::npos) {
    return fail(
        errorf("invalid format {}: count belongs before the format — KIND/ADDR[:COUNT][@FORMAT]",
               quote(format)));
  }
  return fail(errorf("unknown format {}", quote(format)));
}

bool isModbusKind(std::string_view kind) {
  return kind == "coil" || kind == "discrete" || kind == "holding" || kind == "input";
}

// Expects lower case. The M-Bus request types share the table with the register formats and are
// taken out here; raw: is not in the table, so it is no register format either.
bool isRegisterFormat(std::string_view lower) {
  return contains(knownFormats, lower) && lower != "ud1" && lower != "ud2" && lower != "nke";
}

// Formats and counts that no Modbus device can answer, refused before one
// is asked.
Result<> checkModbusSpec(const proto::ReadSpec& spec) {
  const std::string lower = asciiLower(spec.Format);
  const bool bits = spec.Kind == "coil" || spec.Kind == "discrete";
  if (bits && !spec.Format.empty()) {
    return fail(errorf("format {} on a {}: a {} is one bit and takes no format", quote(spec.Format),
                       spec.Kind, spec.Kind));
  }
  // raw:HEX gets through validateFormat for every kind and is stopped here for registers.
  if (!bits && !spec.Format.empty() && !isRegisterFormat(lower)) {
    return fail(
        errorf("format {} is not a register format (u16, s16, u32, s32, f32 and their "
               "byte orders such as f32be, f32cdab)",
               quote(spec.Format)));
  }
  // Registers per value, told by the second character: u32 has a 3 there, u16 a 1. Without a
  // format there is no such character, and the width is one.
  const size_t width = lower.size() > 1 && lower[1] == '3' ? 2 : 1;  // u32, s32, f32...
  // A count of 0 means none was given, so f32 alone is checked as two registers. The default
  // serves these checks only; spec.Count stays 0.
  const size_t count = spec.Count != 0 ? spec.Count : width;
  if (count % width != 0) {
    return fail(errorf("count {} does not hold whole {} values (2 registers each)", spec.Count,
                       spec.Format));
  }
  // For 32-bit formats the real limit is 124 registers, or 62 values, because 125 is odd and has
  // already failed the whole-value test.
  const size_t max = bits ? 2000 : 125;
  if (count > max) {
    return fail(errorf("count {} is more than one request reads ({} {} at most)", count, max,
                       bits ? "bits" : "registers"));
  }
  // The sum is one past the last address read, so 65536 itself is allowed. holding/65535 as u16
  // gives 65536 and passes; as u32 it gives 65537 and fails.
  if (spec.Addr + count > 65536) {
    return fail(errorf("{} {}-{} runs past the last address, 65535", spec.Kind, spec.Addr,
                       spec.Addr + count - 1));
  }
  return {};
}

Result<> validateSecID(std::string_view id) {
  if (id.size() != 8) return fail(errorf("secondary ID must be 8 digits (got {})", quote(id)));
  // Only a capital F passes, so the caller must convert to upper case first, as normalizeSecondary
  // does.
  if (!std::all_of(id.begin(), id.end(), [](char c) { return isDigit(c) || c == 'F'; })) {
    return fail(
        errorf("secondary ID must contain only digits and F wildcards (got {})", quote(id)));
  }
  return {};
}

Result<> validateSecMfr(std::string_view mfr) {
  // Tested first, because the four-letter wildcard would fail the length test.
  if (mfr == "FFFF") return {};
  if (mfr.size() != 3) {
    return fail(errorf("manufacturer must be 3 letters or FFFF (got {})", quote(mfr)));
  }
  if (!std::all_of(mfr.begin(), mfr.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return fail(errorf("manufacturer letters must be A-Z (got {})", quote(mfr)));
  }
  return {};
}

Result<> validateSecHexByte(std::string_view text, std::string_view what) {
  // The length is tested apart from the value, so 7 is refused where 07 is accepted; the text goes
  // into the address unchanged.
  if (text.size() != 2 || !parseUint(text, 16, 8)) {
    return fail(errorf("{} must be 2 hex digits (got {})", what, quote(text)));
  }
  return {};
}

// Brings both accepted forms to four upper-case parts. A bare 12345678 becomes
// 12345678.FFFF.FF.FF, with wildcards for what was not given; two or three parts are refused
// rather than filled up.
Result<std::string> normalizeSecondary(std::string_view text) {
  const auto parts = splitDots(text);
  if (parts.size() == 1) {
    std::string id = asciiUpper(parts[0]);
    TRY(validateSecID(id));
    return id + ".FFFF.FF.FF";
  }
  if (parts.size() != 4) {
    return fail(errorf("expected ID or ID.MFR.VER.MED (got {} parts)", parts.size()));
  }
  const std::string id = asciiUpper(parts[0]), mfr = asciiUpper(parts[1]),
                    ver = asciiUpper(parts[2]), med = asciiUpper(parts[3]);
  TRY(validateSecID(id));
  TRY(validateSecMfr(mfr));
  TRY(validateSecHexByte(ver, "version"));
  TRY(validateSecHexByte(med, "medium"));
  return id + "." + mfr + "." + ver + "." + med;
}

// The reference in its one spelling: lower case, the instance without
// leading zeros, a short type name where there is one.
Result<std::string> normalizeBACnetObject(std::string_view text) {
  const std::string lower = asciiLower(text);
  const bacnet::ObjectRef ref = TRY(bacnet::ParseObjectRef(lower));
  std::string out = bacnet::objectText(ref.type, ref.instance);
  // objectText covers the type and instance only, so the property is put back from the lower-case
  // text, dot included. A dot with nothing after it adds nothing.
  if (const size_t dot = lower.find('.'); dot != std::string::npos && dot + 1 < lower.size()) {
    out += lower.substr(dot);
  }
  return out;
}

}  // namespace

// As an example, holding/100:2@f32 splits at the slash, then at the @ into 100:2 and f32, and the
// colon leaves address 100 and count 2.
Result<proto::ReadSpec> ParseReadSpec(std::string_view text) {
  const std::string_view trimmed = trimUnicodeSpace(text);
  // A Modbus device's identification (vendor, product code, revision).
  if (asciiLower(trimmed) == "ident") return proto::ReadSpec{.Kind = "ident"};
  const size_t slash = trimmed.find('/');
  if (slash == std::string_view::npos) return fail(errorf("invalid spec: {}", trimmed));
  const std::string_view kind = trimmed.substr(0, slash);
  const std::string_view rest = trimmed.substr(slash + 1);
  if (!contains(kinds, kind)) {
    if (auto guess = closestWord(kind, kinds)) {
      return fail(errorf("unknown kind: {} (did you mean {}?)", kind, *guess));
    }
    return fail(errorf("unknown kind: {}", kind));
  }

  // $ is looked for only when there is no @. With neither, substr takes all of rest as the address
  // and the format stays empty.
  size_t sep = rest.find('@');
  if (sep == std::string_view::npos) sep = rest.find('$');
  const std::string_view addrPart = rest.substr(0, sep);
  const std::string_view format =
      sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
  TRY(validateFormat(format));

  proto::ReadSpec spec{.Kind = std::string(kind)};
  if (kind == "bacnet") {
    if (!format.empty()) {
      return fail(errorf("format not supported for bacnet (values decode by application tag)"));
    }
    auto object = normalizeBACnetObject(addrPart);
    if (!object) return fail(wrapf(object.error(), "invalid bacnet object {}", quote(addrPart)));
    spec.Object = std::move(*object);
    return spec;
  }

  if (kind == "wmbus") {
    if (!format.empty())
      return fail(errorf("format not supported for wmbus (telegrams decode whole)"));
    const std::string id = asciiUpper(addrPart);
    if (id.size() != 8 || !std::all_of(id.begin(), id.end(), isHexDigit)) {
      return fail(errorf("wmbus meter ID must be 8 digits (got {})", quote(addrPart)));
    }
    spec.Secondary = id;
    return spec;
  }

  spec.Format = std::string(format);
  // Must come before the colon is read as a count, because sec: has a colon of its own.
  if (addrPart.starts_with("sec:")) {
    if (kind != "mbus") return fail(errorf("secondary addressing only supported for mbus kind"));
    auto secondary = normalizeSecondary(addrPart.substr(4));
    if (!secondary) return fail(wrapf(secondary.error(), "invalid secondary address"));
    // M-Bus reaches a meter selected by its secondary address at primary address 253.
    spec.Addr = 253;
    spec.Secondary = std::move(*secondary);
    return spec;
  }

  std::string_view addrText = addrPart;
  if (const size_t colon = addrPart.find(':'); colon != std::string_view::npos) {
    addrText = addrPart.substr(0, colon);
    auto count = parseUint(addrPart.substr(colon + 1), 10, 16);
    if (!count) return fail(wrapf(count.error(), "invalid count"));
    // An explicit 0 is refused because a Count of 0 in the spec stands for no count given.
    if (*count == 0) return fail(errorf("count must be >= 1 (got 0)"));
    spec.Count = static_cast<uint16_t>(*count);
  }
  auto addr = parseUint(addrText, 10, 16);
  if (!addr) {
    // Parsed again at 32 bits only to explain the failure: 400001 does not fit 16 bits, but fits
    // here and earns the hint. Text that is no number gets the plain error.
    const auto wide = parseUint(addrText, 10, 32);
    if (const std::string hint = wide ? ZeroBasedHint(kind, *wide) : ""; !hint.empty()) {
      return fail(errorf("invalid addr: {} is past 65535 {}", addrText, hint));
    }
    return fail(wrapf(addr.error(), "invalid addr"));
  }
  if (kind == "mbus" && *addr > 255) {
    return fail(errorf("mbus primary address {} out of range 0-255", *addr));
  }
  spec.Addr = static_cast<uint16_t>(*addr);
  if (isModbusKind(kind)) TRY(checkModbusSpec(spec));
  if (kind == "mbus" && isRegisterFormat(asciiLower(format))) {
    return fail(errorf("format {} is for Modbus registers; mbus takes ud2, ud1, nke or raw:HEX",
                       quote(format)));
  }
  return spec;
}

std::string ZeroBasedHint(std::string_view kind, uint64_t addr) {
  // The 1-based tables of old manuals: 4xxxx (or 4xxxxx) for holding
  // registers, 3xxxx input registers, 1xxxx discrete inputs.
  const uint64_t digit = kind == "holding" ? 4 : kind == "input" ? 3 : kind == "discrete" ? 1 : 0;
  // Kinds without a digit above, coil among them, get no hint.
  if (digit == 0) return "";
  // For holding the two ranges are 40001 to 49999 and 400001 to 465536. Subtracting the base turns
  // 400001 into holding/0 and 465536 into holding/65535, the last register.
  for (const uint64_t base : {digit * 10000 + 1, digit * 100000 + 1}) {
    const uint64_t top = base == digit * 10000 + 1 ? base + 9998 : base + 65535;
    if (addr >= base && addr <= top) {
      return fmt::format("(addresses are 0-based: {} in the 1-based {}xxxx{} notation is {}/{})",
                         addr, digit, top > base + 9998 ? "x" : "", kind, addr - base);
    }
  }
  return "";
}

Result<> CheckForScheme(std::string_view scheme, const proto::ReadSpec& spec) {
  // The part before the first + names the protocol, so modbus+rtu+tcp gives modbus. A scheme
  // without a + is taken whole, as find then returns npos.
  const std::string_view protocol = scheme.substr(0, scheme.find('+'));
  const bool fits = protocol == "modbus" ? isModbusKind(spec.Kind) || spec.Kind == "ident"
                                         : spec.Kind == protocol;
  if (fits) return {};
  return fail(errorf(
      "{} addresses do not go with a {} device ({})", spec.Kind, scheme,
      protocol == "modbus" ? "coil, discrete, holding or input" : std::string(protocol) + "/..."));
}

Result<ModbusURI> ParseURI(const proto::DeviceURI& uri) {
  ModbusURI out;
  if (uri.Scheme() == "modbus+rtu") {
    out.Network = "rtu";
    out.Address = uri.Path();
  } else if (uri.Scheme() == "modbus+tcp") {
    out.Network = "tcp";
    out.Address = uri.HostPort();
  } else if (uri.Scheme() == "modbus+rtu+tcp") {
    out.Network = "rtu+tcp";
    out.Address = uri.HostPort();
  } else {
    return fail(errorf("unsupported scheme: {}", uri.Scheme()));
  }

  // An empty unit leaves the default of 1 from ModbusURI.
  if (const std::string unit = uri.ParamOr("unit"); !unit.empty()) {
    auto v = parseUint(unit, 10, 8);
    if (!v) return fail(errorf("invalid unit {} (must be 0-255)", quote(unit)));
    out.Unit = static_cast<uint8_t>(*v);
  }
  // Checked where the URI was parsed.
  out.MergeGap = static_cast<uint16_t>(parseUint(uri.ParamOr("merge_gap"), 10, 16).value_or(0));
  if (const auto timeout = uri.Timeout()) out.Timeout = *timeout;
  return out;
}

}  // namespace korvane::addr
