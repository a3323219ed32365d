#pragma once

// Environment references in the poll configuration, expanded as a POSIX
// shell would for plain names: "$NAME", "${NAME}" and the one-character
// special names ("$1", "${?}"), so a file can carry secrets from the
// service's environment instead of in the clear.

#include <functional>
#include <string>
#include <string_view>

namespace korvane::poll {

// Looks a name up; an unset name gives the empty text.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The process environment.
std::string processEnv(std::string_view name);

// Replaces every reference in `text`. A "$" before anything else stays; "${}"
// and a "${" that is never closed are dropped.
std::string expandEnv(std::string_view text, const EnvLookup& lookup = processEnv);

}  // namespace korvane::poll
