#pragma once

// A strict JSON reader over nlohmann/json: only the first JSON value of a
// text is read, keys of records match their field names without regard to
// letter case, and a key that names no field is an error. A JSON null leaves
// its target as it was. Nothing here throws.

#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvane::profile {

// Keeps object members in document order, so a later duplicate key wins and
// errors come in the order a reader of the file meets them.
using JsonValue = nlohmann::ordered_json;

// The first JSON value of `text`; what follows it is not read. Syntax errors
// carry the reader's line and column.
Result<JsonValue> parseFirstValue(std::string_view text);

// Fills one target from a JSON value; `path` names the value in messages
// (empty for the top level).
using JsonReader = std::function<Result<>(const JsonValue&, const std::string& path)>;

struct JsonField {
  std::string_view name;  // lower case
  JsonReader read;
};

// A JSON object whose keys each name one of `fields`.
Result<> readRecord(const JsonValue& value, const std::string& path,
                    std::initializer_list<JsonField> fields);

// "<path>: want <want>, got <JSON type>".
Error jsonTypeError(const std::string& path, std::string_view want, const JsonValue& got);
// `path` followed by a map key: energy under points gives points["energy"].
std::string jsonEntryPath(const std::string& path, const std::string& key);

JsonReader textInto(std::string& out);
JsonReader numberInto(double& out);
JsonReader boolInto(bool& out);
JsonReader textListInto(std::vector<std::string>& out);

// A JSON object read as a map; each member's key is kept exactly and its
// value read into a fresh T by `readOne`.
template <class T>
JsonReader mapInto(std::map<std::string, T>& out,
                   Result<> (*readOne)(const JsonValue&, const std::string&, T&)) {
  return [&out, readOne](const JsonValue& value, const std::string& path) -> Result<> {
    if (value.is_null()) return {};
    if (!value.is_object()) return fail(jsonTypeError(path, "an object", value));
    for (const auto& [key, member] : value.items()) {
      T item{};
      TRY(readOne(member, jsonEntryPath(path, key), item));
      out.insert_or_assign(key, std::move(item));
    }
    return {};
  };
}

}  // namespace korvane::profile
