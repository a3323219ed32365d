/*
 * Reads JSON into plain C++ targets, with errors that name the place in the document.
 * parseFirstValue builds the value tree, readRecord matches each key against a list of fields and
 * calls that field's reader with an extended path, and the remaining functions make readers for
 * text, numbers, booleans and lists. A reader holds a reference to its target, which must outlive
 * it. The first failure stops the reading, and targets filled before it keep their new values.
 */
#include "profile/strict_json.hpp"

#include <sstream>

#include "base/ascii.hpp"
#include "base/text.hpp"

namespace korvane::profile {
namespace {

// nlohmann prefixes its messages with an identifier such as
// "[json.exception.parse_error.101] "; the user needs only the text after it.
std::string readerMessage(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    size_t end = what.find("] ");
    if (end != what.npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Compares a key with a lower-case ASCII field name under Unicode simple case
// folding: ASCII letters in either case, and U+017F (long s), the one
// non-ASCII letter that folds to a letter of our field names.
bool keyNamesField(std::string_view key, std::string_view name) {
  size_t k = 0;
  for (char want : name) {
    if (k >= key.size()) return false;
    if (want == 's' && key.substr(k).starts_with("\u017f")) {
      // U+017F takes two bytes in UTF-8, while each other letter of a field name takes one.
      k += 2;
      continue;
    }
    if (asciiLower(key[k]) != want) return false;
    ++k;
  }
  // The whole key must be used up, or "units" would pass for "unit".
  return k == key.size();
}

// Keeps the key as the document spells it: "device" and "Model" give "device.Model".
std::string fieldPath(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

}  // namespace

Result<JsonValue> parseFirstValue(std::string_view text) {
  // nlohmann reports syntax errors by throwing; they are turned into a Result here so that callers
  // need no try block.
  try {
    std::istringstream in{std::string(text)};
    JsonValue value;
    in >> value;  // reads one value and leaves the rest of the stream alone
    return value;
  } catch (const std::exception& e) {
    return fail(Error(readerMessage(e)));
  }
}

Error jsonTypeError(const std::string& path, std::string_view want, const JsonValue& got) {
  std::string text = fmt::format("want {}, got {}", want, got.type_name());
  return Error(path.empty() ? text : path + ": " + text);
}

std::string jsonEntryPath(const std::string& path, const std::string& key) {
  return path + "[" + quote(key) + "]";
}

Result<> readRecord(const JsonValue& value, const std::string& path,
                    std::initializer_list<JsonField> fields) {
  // A null record counts as one without members, so the targets keep their defaults.
  if (value.is_null()) return {};
  if (!value.is_object()) return fail(jsonTypeError(path, "an object", value));
  // The loop follows the keys present, not the fields, so a missing field is no error and its
  // reader does not run. Two keys that differ only in letter case both reach the same reader, in
  // turn.
  for (const auto& [key, member] : value.items()) {
    const JsonField* field = nullptr;
    for (const JsonField& f : fields) {
      if (keyNamesField(key, f.name)) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) {
      return fail(errorf("unknown field {}{}", quote(key), path.empty() ? "" : " in " + path));
    }
    TRY(field->read(member, fieldPath(path, key)));
  }
  return {};
}

JsonReader textInto(std::string& out) {
  return [&out](const JsonValue& value, const std::string& path) -> Result<> {
    if (value.is_null()) return {};
    if (!value.is_string()) return fail(jsonTypeError(path, "text", value));
    // get_ref lends the stored string, so the text is copied once, into out.
    out = value.get_ref<const std::string&>();
    return {};
  };
}

JsonReader numberInto(double& out) {
  return [&out](const JsonValue& value, const std::string& path) -> Result<> {
    if (value.is_null()) return {};
    if (!value.is_number()) return fail(jsonTypeError(path, "a number", value));
    // is_number accepts integers as well, so 5 is stored as 5.0.
    out = value.get<double>();
    return {};
  };
}

JsonReader boolInto(bool& out) {
  return [&out](const JsonValue& value, const std::string& path) -> Result<> {
    if (value.is_null()) return {};
    if (!value.is_boolean()) return fail(jsonTypeError(path, "true or false", value));
    out = value.get<bool>();
    return {};
  };
}

JsonReader textListInto(std::vector<std::string>& out) {
  return [&out](const JsonValue& value, const std::string& path) -> Result<> {
    if (value.is_null()) return {};
    if (!value.is_array()) return fail(jsonTypeError(path, "a list of text", value));
    // A list that is read again replaces the earlier one instead of growing it.
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
      // Starts empty for each element, so a null in the list becomes an empty text and later
      // elements keep their positions. A bad second element of inputs is reported with a path
      // ending in "inputs[1]".
      std::string item;
      TRY(textInto(item)(value[i], fmt::format("{}[{}]", path, i)));
      out.push_back(std::move(item));
    }
    return {};
  };
}

}  // namespace korvane::profile
