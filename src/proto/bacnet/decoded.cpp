#include "proto/bacnet/decoded.hpp"

#include <fmt/format.h>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "proto/bacnet/tables.hpp"

namespace korvane::bacnet {

namespace {

// A date or time field the device left open.
constexpr uint8_t unspecified = 255;

class RawObject : public proto::DecodedObject {
 public:
  explicit RawObject(RawValue v) : v_(std::move(v)) {}
  void writeJSON(json::Writer& w) const override { v_.writeJSON(w); }
  std::string text() const override { return v_.text(); }

 private:
  RawValue v_;
};

// Null: JSON null, and "null" in text (never mistaken for a value not read).
class NullObject : public proto::DecodedObject {
 public:
  void writeJSON(json::Writer& w) const override { w.value(nullptr); }
  std::string text() const override { return "null"; }
};

// An Enumerated the standard names: {"value":1,"name":"active"}, "active".
class EnumObject : public proto::DecodedObject {
 public:
  EnumObject(uint64_t value, std::string_view name) : value_(value), name_(name) {}
  void writeJSON(json::Writer& w) const override {
    w.beginObject();
    w.member("value", value_);
    w.member("name", name_);
    w.endObject();
  }
  std::string text() const override { return std::string(name_); }
  std::optional<double> number() const override { return static_cast<double>(value_); }

 private:
  uint64_t value_;
  std::string_view name_;
};

class ListObject : public proto::DecodedObject {
 public:
  explicit ListObject(std::vector<proto::Decoded> items) : items_(std::move(items)) {}
  void writeJSON(json::Writer& w) const override {
    w.beginArray();
    for (const auto& item : items_) proto::writeDecoded(w, item);
    w.endArray();
  }
  std::string text() const override {
    std::vector<std::string> texts;
    texts.reserve(items_.size());
    for (const auto& item : items_) texts.push_back(proto::decodedText(item));
    return formatList(texts);
  }

 private:
  std::vector<proto::Decoded> items_;
};

proto::Decoded listOf(std::vector<proto::Decoded> items) {
  return std::make_shared<const ListObject>(std::move(items));
}

// The bits that are set, by name where the property names them, else by
// number: ["in-alarm","out-of-service"], [0,5].
proto::Decoded bitsOf(const RawValue& v, PropertyOf where) {
  if (v.Bytes.empty()) return std::make_shared<const RawObject>(v);
  const size_t unused = v.Bytes[0];
  const size_t bits = (v.Bytes.size() - 1) * 8;
  if (unused > 7 || unused > bits) return std::make_shared<const RawObject>(v);
  std::vector<proto::Decoded> set;
  for (size_t bit = 0; bit < bits - unused; bit++) {
    if ((v.Bytes[1 + bit / 8] & (0x80 >> (bit % 8))) == 0) continue;
    if (auto name = bitName(where, bit)) {
      set.emplace_back(std::string(*name));
    } else {
      set.emplace_back(uint64_t{bit});
    }
  }
  return listOf(std::move(set));
}

// A field of a date or time with its digits, or "*" where it is open.
std::string field(uint8_t v, int width, int offset = 0) {
  if (v == unspecified) return "*";
  return fmt::format("{:0{}}", v + offset, width);
}

// "2025-03-01"; an open field is "*" ("*-12-24"); the weekday is left out.
proto::Decoded dateOf(const RawValue& v) {
  if (v.Bytes.size() != 4) return std::make_shared<const RawObject>(v);
  const auto& b = v.Bytes;
  const auto dayField = [](uint8_t d) { return d >= 1 && d <= 31 ? field(d, 2) : "*"; };
  const auto monthField = [](uint8_t m) { return m >= 1 && m <= 12 ? field(m, 2) : "*"; };
  return fmt::format("{}-{}-{}", field(b[0], 4, 1900), monthField(b[1]), dayField(b[2]));
}

// "08:15:00", with hundredths where there are any ("08:15:00.50").
proto::Decoded timeOf(const RawValue& v) {
  if (v.Bytes.size() != 4) return std::make_shared<const RawObject>(v);
  const auto& b = v.Bytes;
  std::string text = fmt::format("{}:{}:{}", field(b[0], 2), field(b[1], 2), field(b[2], 2));
  if (b[3] != 0 && b[3] != unspecified) text += fmt::format(".{:02}", b[3]);
  return text;
}

proto::Decoded rawOf(const RawValue& v, PropertyOf where) {
  if (!v.Context) {
    switch (v.Tag) {
      case tagBitString:
        return bitsOf(v, where);
      case tagDate:
        return dateOf(v);
      case tagTime:
        return timeOf(v);
      default:
        break;
    }
  }
  return std::make_shared<const RawObject>(v);
}

// The items from `at` up to the closing tag that ends the list (or the end),
// with each constructed value nested as a list; `at` ends past that tag.
std::vector<proto::Decoded> itemsFrom(std::span<const AppValue> values, size_t& at,
                                      PropertyOf where) {
  std::vector<proto::Decoded> items;
  while (at < values.size()) {
    const AppValue& v = values[at++];
    if (std::holds_alternative<Closing>(v)) break;
    if (std::holds_alternative<Opening>(v)) {
      items.push_back(listOf(itemsFrom(values, at, where)));
    } else {
      items.push_back(toDecoded(v, where));
    }
  }
  return items;
}

}  // namespace

AppValue normalizeDecoded(const AppValue& value) {
  if (const ObjectID* id = std::get_if<ObjectID>(&value)) {
    return objectText(id->Type, id->Instance);
  }
  return value;
}

proto::Decoded toDecoded(const AppValue& value, PropertyOf where) {
  return std::visit(
      [&](const auto& v) -> proto::Decoded {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::make_shared<const NullObject>();
        } else if constexpr (std::is_same_v<T, ObjectID>) {
          return std::get<std::string>(normalizeDecoded(v));
        } else if constexpr (std::is_same_v<T, RawValue>) {
          return rawOf(v, where);
        } else if constexpr (std::is_same_v<T, Enumerated>) {
          if (auto name = enumName(where, v.Value)) {
            return std::make_shared<const EnumObject>(v.Value, *name);
          }
          return v.Value;
        } else if constexpr (std::is_same_v<T, Opening> || std::is_same_v<T, Closing>) {
          return std::monostate{};  // itemsFrom takes these; never a value of their own
        } else {
          return v;
        }
      },
      value);
}

proto::Decoded toDecoded(std::span<const AppValue> values, PropertyOf where) {
  size_t at = 0;
  std::vector<proto::Decoded> items;
  while (at < values.size()) {
    auto more = itemsFrom(values, at, where);  // a stray closing tag ends a run, not the list
    items.insert(items.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  if (items.size() == 1) return std::move(items.front());
  return listOf(std::move(items));
}

std::string typeName(const AppValue& value) {
  static constexpr const char* names[] = {
      "<nil>",          "bool",          "uint64",          "int64",           "float32",
      "float64",        "string",        "bacnet.ObjectID", "bacnet.RawValue", "bacnet.Enumerated",
      "bacnet.Opening", "bacnet.Closing"};
  static_assert(std::size(names) == std::variant_size_v<AppValue>);
  return names[value.index()];
}

}  // namespace korvane::bacnet
