#include "proto/bacnet/write_value.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "base/ascii.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "proto/bacnet/enums.hpp"
#include "proto/bacnet/units.hpp"

namespace korvane::bacnet {

namespace {

constexpr uint32_t propActiveText = 4, propCovIncrement = 22, propDeadband = 25, propHighLimit = 45,
                   propInactiveText = 46, propLocation = 58, propLowLimit = 59,
                   propOutOfService = 81, propRelinquishDefault = 104;

const std::string_view datatypes =
    "real:21.5, double:21.5, unsigned:3, signed:-1, enum:1, bool:true, "
    "string:text or null";

// What a present value (and the priority array and relinquish default,
// which hold the same datatype) takes, by object type.
enum class Kind { Real, Binary, Unsigned, Unknown };

Kind presentValueKind(uint16_t type) {
  if (type <= 2) return Kind::Real;
  if (type <= 5) return Kind::Binary;
  if (type == 13 || type == 14 || type == 19) return Kind::Unsigned;
  return Kind::Unknown;
}

Error invalid(std::string_view text, std::string_view want) {
  return errorf("invalid value {} ({})", quote(text), want);
}

Result<AppValue> real(std::string_view text) {
  auto v = parseFloat(text, 64);
  if (!v || !std::isfinite(*v) || std::abs(*v) > std::numeric_limits<float>::max()) {
    return fail(invalid(text, "a number, e.g. 21.5"));
  }
  return static_cast<float>(*v);
}

Result<AppValue> unsignedValue(std::string_view text) {
  auto v = parseUint(text, 10, 32);
  if (!v) return fail(invalid(text, "a whole number 0-4294967295"));
  return uint64_t{*v};
}

Result<AppValue> boolean(std::string_view text) {
  const std::string t = asciiLower(text);
  if (t == "true" || t == "1" || t == "on") return true;
  if (t == "false" || t == "0" || t == "off") return false;
  return fail(invalid(text, "true or false"));
}

Result<AppValue> binary(std::string_view text) {
  const std::string t = asciiLower(text);
  if (t == "active" || t == "1" || t == "on" || t == "true") return Enumerated{1};
  if (t == "inactive" || t == "0" || t == "off" || t == "false") return Enumerated{0};
  return fail(invalid(text, "active or inactive"));
}

// A unit by its number, standard name or symbol.
Result<AppValue> unit(std::string_view text) {
  if (auto n = parseUint(text, 10, 32)) return Enumerated{*n};
  for (const Unit& u : allUnits()) {
    if (u.name == text || (!u.symbol.empty() && u.symbol == text)) return Enumerated{u.code};
  }
  return fail(invalid(text, "a unit's number, name or symbol, e.g. 62, degrees-celsius or °C"));
}

// An Enumerated by its number, or by the name the standard gives it here.
Result<AppValue> enumerated(PropertyOf where, std::string_view text) {
  if (auto n = parseUint(text, 10, 32)) return Enumerated{*n};
  for (uint64_t v = 0; v < 256; v++) {
    if (enumName(where, v) == text) return Enumerated{v};
  }
  return fail(invalid(text, "a number, or a name the standard gives the value"));
}

// "real:21.5", "enum:3", ...: the datatype given with the value; nullopt
// when `kind` names none ("Ratio 1:2" is just a text).
std::optional<Result<AppValue>> typed(std::string_view kind, std::string_view v) {
  if (kind == "real") return real(v);
  if (kind == "double") {
    auto d = parseFloat(v, 64);
    if (!d || !std::isfinite(*d)) return fail(invalid(v, "a number, e.g. 21.5"));
    return AppValue{*d};
  }
  if (kind == "unsigned") return unsignedValue(v);
  if (kind == "signed") {
    auto i = parseInt(v, 10, 32);
    if (!i) return fail(invalid(v, "a whole number"));
    return AppValue{int64_t{*i}};
  }
  if (kind == "enum") {
    auto n = parseUint(v, 10, 32);
    if (!n) return fail(invalid(v, "a whole number 0-4294967295"));
    return AppValue{Enumerated{*n}};
  }
  if (kind == "bool") return boolean(v);
  if (kind == "string") return AppValue{std::string(v)};
  return std::nullopt;
}

}  // namespace

Result<AppValue> writeValueFor(const ObjectRef& ref, std::string_view text) {
  if (text == "null") return std::monostate{};
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    if (auto v = typed(text.substr(0, colon), text.substr(colon + 1))) return *v;
  }
  switch (ref.property) {
    case propObjectName:
    case propDescription:
    case propLocation:
    case propActiveText:
    case propInactiveText:
      return std::string(text);
    case propOutOfService:
      return boolean(text);
    case propUnits:
      return unit(text);
    case propCovIncrement:
    case propDeadband:
    case propHighLimit:
    case propLowLimit:
      return real(text);
    case propPresentValue:
    case propPriorityArray:
    case propRelinquishDefault:
      switch (presentValueKind(ref.type)) {
        case Kind::Real:
          return real(text);
        case Kind::Binary:
          return binary(text);
        case Kind::Unsigned:
          return unsignedValue(text);
        case Kind::Unknown:
          break;
      }
      break;
    default:
      if (enumName({ref.type, ref.property}, 0)) return enumerated({ref.type, ref.property}, text);
      break;
  }
  return fail(
      errorf("the datatype of this property is not known here: give it with the value "
             "({})",
             datatypes));
}

void appendAppValue(std::vector<uint8_t>& buf, const AppValue& value) {
  const auto header = [&](uint8_t tag, size_t length) {
    if (length <= 4) {
      buf.push_back(static_cast<uint8_t>(tag << 4 | length));
    } else if (length < 254) {
      buf.push_back(static_cast<uint8_t>(tag << 4 | 5));
      buf.push_back(static_cast<uint8_t>(length));
    } else {
      buf.push_back(static_cast<uint8_t>(tag << 4 | 5));
      buf.push_back(254);
      buf.push_back(static_cast<uint8_t>(length >> 8));
      buf.push_back(static_cast<uint8_t>(length));
    }
  };
  const auto number = [&](uint8_t tag, uint64_t v) {
    size_t n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) n++;
    header(tag, n);
    for (size_t i = n; i-- > 0;) buf.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          header(tagNull, 0);
        } else if constexpr (std::is_same_v<T, bool>) {
          header(tagBoolean, v ? 1 : 0);  // the value sits in the length field
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          number(tagUnsigned, v);
        } else if constexpr (std::is_same_v<T, Enumerated>) {
          number(tagEnumerated, v.Value);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          size_t n = 1;
          while (n < 8 && (v < -(int64_t{1} << (8 * n - 1)) || v >= (int64_t{1} << (8 * n - 1)))) {
            n++;
          }
          header(tagSigned, n);
          for (size_t i = n; i-- > 0;) {
            buf.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
          }
        } else if constexpr (std::is_same_v<T, float>) {
          header(tagReal, 4);
          const uint32_t bits = std::bit_cast<uint32_t>(v);
          for (int i = 3; i >= 0; i--) buf.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        } else if constexpr (std::is_same_v<T, double>) {
          header(tagDouble, 8);
          const uint64_t bits = std::bit_cast<uint64_t>(v);
          for (int i = 7; i >= 0; i--) buf.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        } else if constexpr (std::is_same_v<T, std::string>) {
          header(tagCharacterString, v.size() + 1);
          buf.push_back(0);  // UTF-8
          buf.insert(buf.end(), v.begin(), v.end());
        }
        // Object identifiers, raw values and tags are never written.
      },
      value);
}

}  // namespace korvane::bacnet
