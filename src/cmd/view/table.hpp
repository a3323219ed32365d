#pragma once

// Tables for people: columns aligned in the width of the terminal, and the
// same rows as CSV for a spreadsheet. A cell too wide for the room left is
// cut with "…", so the columns stay aligned whatever the values.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::cmd::view {

struct Table {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;  // each as long as headers
};

// How many terminal columns `text` takes: one per UTF-8 code point.
size_t displayWidth(std::string_view text);

// The table with its header line, columns two spaces apart and every line
// at most `width` columns (0: no limit). Cells are cut from the widest
// column down; a column keeps at least a few characters.
std::string renderTable(const Table& table, size_t width);

// The header line and the rows as CSV (RFC 4180): a cell with a comma,
// quote or line break is quoted, its quotes doubled; lines end in "\r\n".
std::string renderCSV(const Table& table, bool withHeader = true);

}  // namespace korvane::cmd::view
