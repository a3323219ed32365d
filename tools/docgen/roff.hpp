#pragma once

// Writing man pages: text escaped for roff, and verbatim blocks that render
// exactly as the program prints them.

#include <ostream>
#include <string>
#include <string_view>

namespace korvane::docgen {

// `text` as roff input: backslashes, dashes and quotes escaped, characters
// beyond ASCII as \[uXXXX], and lines that would start a request guarded.
std::string RoffEscape(std::string_view text);

// A man page header (.TH) with the program's version.
void WriteTitle(std::ostream& out, std::string_view name, int section, std::string_view date,
                std::string_view version, std::string_view manual);

// `text` in no-fill mode with tab stops every eight columns, as a terminal
// shows it.
void WriteVerbatim(std::ostream& out, std::string_view text);

}  // namespace korvane::docgen
