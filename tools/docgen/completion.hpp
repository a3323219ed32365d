#pragma once

// Shell completion for bash and zsh. The completion logic lives in shell
// templates (korvane.bash.in, _korvane.in); this fills in their data from the
// command table and each command's option listing, so a new command or option
// completes without an edit anywhere.

#include <ostream>
#include <string_view>
#include <vector>

#include "docgen/help.hpp"

namespace korvane::docgen {

// `tmpl` with its line "@DATA@" replaced by the commands, options and schemes.
void WriteBashCompletion(std::ostream& out, std::string_view tmpl,
                         const std::vector<CommandHelp>& commands);
void WriteZshCompletion(std::ostream& out, std::string_view tmpl,
                        const std::vector<CommandHelp>& commands);

}  // namespace korvane::docgen
