#pragma once

// Shell completion for bash and zsh, written from the command table and each
// command's option listing, so a new command or option completes without an
// edit here.

#include <ostream>
#include <vector>

#include "docgen/help.hpp"

namespace korvane::docgen {

void WriteBashCompletion(std::ostream& out, const std::vector<CommandHelp>& commands);
void WriteZshCompletion(std::ostream& out, const std::vector<CommandHelp>& commands);

}  // namespace korvane::docgen
