/*
 * Reads an on/off setting by exact match, so "True" or " true" is an error, not false.
 */
#include "poll/switch.hpp"

#include "base/text.hpp"

namespace korvane::poll {

Result<bool> parseSwitch(std::string_view setting, const std::string& text) {
  if (text.empty() || text == "false") return false;
  if (text == "true") return true;
  return fail(errorf("invalid {} {}: want true or false", setting, quote(text)));
}

}  // namespace korvane::poll
