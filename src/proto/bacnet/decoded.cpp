#include "proto/bacnet/decoded.hpp"

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "proto/bacnet/tables.hpp"

namespace korvane::bacnet {

namespace {

class RawObject : public proto::DecodedObject {
 public:
  explicit RawObject(RawValue v) : v_(std::move(v)) {}
  void writeJSON(json::Writer& w) const override { v_.writeJSON(w); }
  std::string text() const override { return v_.text(); }

 private:
  RawValue v_;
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

}  // namespace

AppValue normalizeDecoded(const AppValue& value) {
  if (const ObjectID* id = std::get_if<ObjectID>(&value)) {
    return objectText(id->Type, id->Instance);
  }
  return value;
}

proto::Decoded toDecoded(const AppValue& value) {
  return std::visit(
      [](const auto& v) -> proto::Decoded {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ObjectID>) {
          return std::get<std::string>(normalizeDecoded(v));
        } else if constexpr (std::is_same_v<T, RawValue>) {
          return std::make_shared<const RawObject>(v);
        } else {
          return v;
        }
      },
      value);
}

proto::Decoded toDecoded(std::span<const AppValue> values) {
  if (values.empty()) return std::monostate{};
  if (values.size() == 1) return toDecoded(values[0]);
  std::vector<proto::Decoded> items;
  for (const AppValue& v : values) items.push_back(toDecoded(v));
  return std::make_shared<const ListObject>(std::move(items));
}

std::string typeName(const AppValue& value) {
  static constexpr const char* names[] = {"<nil>",          "bool",    "uint64", "int64",
                                          "float32",        "float64", "string", "bacnet.ObjectID",
                                          "bacnet.RawValue"};
  static_assert(std::size(names) == std::variant_size_v<AppValue>);
  return names[value.index()];
}

}  // namespace korvane::bacnet
