/*
 * Lays out a table as aligned text or as CSV. For text, row cells are put on one line, each column
 * gets the width of its widest cell, the widest columns shrink until the line fits, and then cells
 * are cut and padded. Widths count code points through displayWidth, not bytes. CSV takes the
 * cells in full, line breaks included.
 */
#include "cmd/view/table.hpp"

#include <algorithm>
#include <numeric>

namespace korvane::cmd::view {

namespace {

constexpr std::string_view gap = "  ";
// A cut column still shows this much of its cells, "…" included.
constexpr size_t minColumn = 4;

bool continuationByte(char c) {
  // UTF-8 bytes of the form 10xxxxxx continue a character. "é" is C3 A9, of which only C3 counts,
  // so its width is 1.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The first `n` columns of `text`, with "…" as the last one when cut.
std::string cut(std::string_view text, size_t n) {
  if (displayWidth(text) <= n) return std::string(text);
  std::string out;
  size_t shown = 0;
  // One column is kept for the "…": "temperature" cut to 6 gives "tempe…".
  for (size_t i = 0; i < text.size() && shown + 1 < n; ++i) {
    out += text[i];
    if (i + 1 == text.size() || !continuationByte(text[i + 1])) ++shown;
  }
  while (!out.empty() && continuationByte(out.back())) out.pop_back();
  return out + "…";
}

// Line breaks and tabs would break the alignment.
std::string oneLine(std::string_view text) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return out;
}

void appendPadded(std::string& line, std::string_view cell, size_t width) {
  line += cell;
  // The std::min keeps the unsigned subtraction from wrapping when a cell is wider than its
  // column.
  line.append(width - std::min(width, displayWidth(cell)), ' ');
}

}  // namespace

size_t displayWidth(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !continuationByte(c); }));
}

std::string renderTable(const Table& table, size_t width) {
  const size_t columns = table.headers.size();
  std::vector<std::vector<std::string>> lines;
  lines.reserve(table.rows.size() + 1);
  lines.push_back(table.headers);
  for (const auto& row : table.rows) {
    std::vector<std::string> cells;
    cells.reserve(columns);
    // A short row is filled with empty cells and a long one loses its surplus, so the loops below
    // can index every line up to `columns`.
    for (size_t c = 0; c < columns; ++c) cells.push_back(oneLine(c < row.size() ? row[c] : ""));
    lines.push_back(std::move(cells));
  }
  std::vector<size_t> widths(columns, 0);
  for (const auto& cells : lines) {
    for (size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], displayWidth(cells[c]));
  }
  // Too wide: take from the widest column, one character at a time.
  const auto total = [&] {
    return std::accumulate(widths.begin(), widths.end(), size_t{0}) +
           gap.size() * (columns == 0 ? 0 : columns - 1);
  };
  // With widths 10 and 20 and a limit of 24, the total is 32, and the second column drops to 12:
  // 10 + 12 + 2 = 24.
  while (width > 0 && total() > width) {
    auto widest = std::max_element(widths.begin(), widths.end());
    // Once the widest column is down to minColumn nothing shrinks further, and lines may stay
    // wider than asked.
    if (widest == widths.end() || *widest <= minColumn) break;
    --*widest;
  }
  std::string out;
  for (const auto& cells : lines) {
    std::string line;
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) line += gap;
      appendPadded(line, cut(cells[c], widths[c]), widths[c]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + '\n';
  }
  return out;
}

std::string renderCSV(const Table& table, bool withHeader) {
  std::string out;
  const auto appendRow = [&out](const std::vector<std::string>& cells) {
    for (size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) out += ',';
      const std::string& cell = cells[c];
      if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        out += cell;
        continue;
      }
      out += '"';
      for (char ch : cell) {
        // A quote is written twice, so say "hi" becomes "say ""hi""".
        if (ch == '"') out += '"';
        out += ch;
      }
      out += '"';
    }
    out += "\r\n";
  };
  if (withHeader) appendRow(table.headers);
  for (const auto& row : table.rows) appendRow(row);
  return out;
}

}  // namespace korvane::cmd::view
