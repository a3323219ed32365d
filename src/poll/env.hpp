#pragma once

// Environment references in the poll configuration, expanded as a POSIX
// shell would for plain names: "$NAME", "${NAME}", the one-character special
// names ("$1", "${?}") and a default for an unset name ("${NAME-default}",
// "${NAME:-default}" also for an empty one), so a file can carry secrets
// from the service's environment instead of in the clear.
//
// A reference the environment cannot fill is refused rather than read as
// empty text: an interval or a password that silently became "" would run
// the service with something the operator never wrote. "$$" is a literal "$".

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::poll {

// Looks a name up; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment, an unset name giving the empty text.
std::string processEnv(std::string_view name);
// The process environment as an EnvLookup.
std::optional<std::string> processEnvValue(std::string_view name);

// Replaces every reference in `text`. A "$" before anything else stays.
// Fails, naming the line, for a "${" that is never closed on its line, for
// "${}", and for a name that is unset and has no default. Whole-line YAML
// comments are copied as they are: nothing there is needed.
Result<std::string> expandEnv(std::string_view text, const EnvLookup& lookup = processEnvValue);

}  // namespace korvane::poll
