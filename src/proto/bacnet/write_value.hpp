#pragma once

// What a value typed after "=" becomes on the wire for the property it is
// written to: a REAL for an analog present value, an Enumerated for a
// binary one and for units, an Unsigned for a multi-state one, a character
// string for a name, Null to relinquish; "real:21.5", "enum:1", ... say the
// datatype where the property does not.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "proto/bacnet/tags.hpp"
#include "proto/objectref.hpp"

namespace korvane::bacnet {

Result<AppValue> writeValueFor(const ObjectRef& ref, std::string_view text);

// `v` with its application tag (Null, Boolean, Unsigned, Signed, Real,
// Double, character string, Enumerated).
void appendAppValue(std::vector<uint8_t>& buf, const AppValue& v);

}  // namespace korvane::bacnet
