#include "proto/client.hpp"

#include <array>
#include <type_traits>

#include "base/text.hpp"

namespace korvane::proto {

json::Value ReadSpec::toJSON() const {
  json::Object obj;
  json::add(obj, "kind", Kind);
  json::add(obj, "addr", Addr);
  if (Count != 0) json::add(obj, "count", Count);
  if (!Format.empty()) json::add(obj, "format", Format);
  if (!Secondary.empty()) json::add(obj, "secondary", Secondary);
  if (!Object.empty()) json::add(obj, "object", Object);
  return obj;
}

std::string ReadSpec::text() const {
  const std::array<std::string, 6> fields = {
      Kind, std::to_string(Addr), std::to_string(Count), Format, Secondary, Object};
  return formatRecord(fields);
}

json::Value decodedToJSON(const Decoded& d) {
  return std::visit(
      [](const auto& v) -> json::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const DecodedObject>>) {
          return v ? v->toJSON() : json::Value(nullptr);
        } else {
          return v;
        }
      },
      d);
}

std::string decodedText(const Decoded& d) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const DecodedObject>>) {
          return v ? v->text() : "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, float>) {
          return formatG32(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return formatG(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          return std::to_string(v);
        }
      },
      d);
}

std::optional<double> decodedFloat(const Decoded& d) {
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
          return static_cast<double>(v);
        } else {
          return std::nullopt;
        }
      },
      d);
}

}  // namespace korvane::proto
