/*
 * Turns a textual reference into numbers by cutting at the first dot, splitting the left part at
 * its first digit and looking up each piece, with an error quoting the piece that does not fit.
 */
#include "proto/bacnet/objectref.hpp"

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "proto/bacnet/tables.hpp"
#include "proto/bacnet/uri.hpp"

namespace korvane::bacnet {

Result<ObjectRef> ParseObjectRef(std::string_view text) {
  const size_t dot = text.find('.');
  const std::string_view object = text.substr(0, dot);
  const std::string_view property = dot == std::string_view::npos ? "" : text.substr(dot + 1);

  // Without any digit the search gives npos, so the whole object part becomes the type and the
  // instance text is empty.
  const std::string_view typeText = object.substr(0, object.find_first_of("0123456789"));
  const auto type = objectTypeByShortCode(typeText);
  if (!type) return fail(errorf("unknown object type {}", quote(typeText)));

  const std::string_view instanceText = object.substr(typeText.size());
  const auto instance = parseUint(instanceText, 10, 32);
  if (!instance || *instance > maxInstance) {
    return fail(errorf("instance must be 0-{} (got {})", maxInstance, quote(instanceText)));
  }

  ObjectRef ref{.type = *type, .instance = static_cast<uint32_t>(*instance)};
  // A trailing dot, as in "av53.", leaves this empty too and so also means present-value.
  if (property.empty()) {
    ref.property = propPresentValue;
  } else if (const auto named = propertyByName(property)) {
    ref.property = *named;
  } else if (const auto number = parseUint(property, 10, 32)) {
    ref.property = static_cast<uint32_t>(*number);
  } else {
    return fail(errorf("unknown property {}", quote(property)));
  }
  return ref;
}

}  // namespace korvane::bacnet
