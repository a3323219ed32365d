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
  if (contains(knownFormats, lower) || lower.starts_with("raw:")) return {};
  if (format.find(':') != std::string_view::npos) {
    return fail(
        errorf("invalid format {}: count belongs before the format — KIND/ADDR[:COUNT][@FORMAT]",
               quote(format)));
  }
  return fail(errorf("unknown format {}", quote(format)));
}

Result<> validateSecID(std::string_view id) {
  if (id.size() != 8) return fail(errorf("secondary ID must be 8 digits (got {})", quote(id)));
  if (!std::all_of(id.begin(), id.end(), [](char c) { return isDigit(c) || c == 'F'; })) {
    return fail(
        errorf("secondary ID must contain only digits and F wildcards (got {})", quote(id)));
  }
  return {};
}

Result<> validateSecMfr(std::string_view mfr) {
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
  if (text.size() != 2 || !parseUint(text, 16, 8)) {
    return fail(errorf("{} must be 2 hex digits (got {})", what, quote(text)));
  }
  return {};
}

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
  if (const size_t dot = lower.find('.'); dot != std::string::npos && dot + 1 < lower.size()) {
    out += lower.substr(dot);
  }
  return out;
}

}  // namespace

Result<proto::ReadSpec> ParseReadSpec(std::string_view text) {
  const std::string_view trimmed = trimUnicodeSpace(text);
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
  if (addrPart.starts_with("sec:")) {
    if (kind != "mbus") return fail(errorf("secondary addressing only supported for mbus kind"));
    auto secondary = normalizeSecondary(addrPart.substr(4));
    if (!secondary) return fail(wrapf(secondary.error(), "invalid secondary address"));
    spec.Addr = 253;
    spec.Secondary = std::move(*secondary);
    return spec;
  }

  std::string_view addrText = addrPart;
  if (const size_t colon = addrPart.find(':'); colon != std::string_view::npos) {
    addrText = addrPart.substr(0, colon);
    auto count = parseUint(addrPart.substr(colon + 1), 10, 16);
    if (!count) return fail(wrapf(count.error(), "invalid count"));
    if (*count == 0) return fail(errorf("count must be >= 1 (got 0)"));
    spec.Count = static_cast<uint16_t>(*count);
  }
  auto addr = parseUint(addrText, 10, 16);
  if (!addr) return fail(wrapf(addr.error(), "invalid addr"));
  if (kind == "mbus" && *addr > 255) {
    return fail(errorf("mbus primary address {} out of range 0-255", *addr));
  }
  spec.Addr = static_cast<uint16_t>(*addr);
  return spec;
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
