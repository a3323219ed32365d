#include "proto/client.hpp"

#include <array>
#include <type_traits>

#include "base/text.hpp"

namespace korvane::proto {

Result<> Client::Open(const Context& ctx, std::string_view uri) {
  return Open(ctx, TRY(DeviceURI::Parse(uri)));
}

void ReadSpec::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.member("kind", Kind);
  w.member("addr", Addr);
  if (Count != 0) w.member("count", Count);
  if (!Format.empty()) w.member("format", Format);
  if (!Secondary.empty()) w.member("secondary", Secondary);
  if (!Object.empty()) w.member("object", Object);
  w.endObject();
}

std::string ReadSpec::text() const {
  const std::array<std::string, 6> fields = {
      Kind, std::to_string(Addr), std::to_string(Count), Format, Secondary, Object};
  return formatRecord(fields);
}

void writeDecoded(json::Writer& w, const Decoded& d) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.value(nullptr);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const DecodedObject>>) {
          if (v) {
            v->writeJSON(w);
          } else {
            w.value(nullptr);
          }
        } else {
          w.value(v);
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
