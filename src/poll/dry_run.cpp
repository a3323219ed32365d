/*
 * Splits published messages into values and everything else as they come in, and writes both out
 * on a flush. Publish tries to turn the body into a table row; what does not fit one is kept word
 * for word, so no message is lost to a parse failure. Flush writes the raw messages first and the
 * table after them, each in the order of arrival. Both lists stay filled after a flush, so the
 * code counts on one flush at the end of its single cycle.
 */
#include "poll/dry_run.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/text.hpp"

namespace korvane::poll {

namespace {

// The row an extract or profile message becomes; nullopt for every other
// body (presence and per-address bodies carry no value, a batch is a list).
std::optional<TableRow> valueRow(std::string_view subject, std::string_view payload) {
  const nlohmann::json body = nlohmann::json::parse(payload, nullptr, false);
  // The parse is told not to throw: broken JSON gives a discarded value, which is no object
  // either, so the message becomes a raw line.
  if (!body.is_object()) return std::nullopt;
  const auto value = body.find("value");
  if (value == body.end() || value->is_null()) return std::nullopt;
  TableRow row{.Subject = std::string(subject), .Addr = "0", .Value = 0, .Unit = {}};
  if (const auto addr = body.find("addr"); addr != body.end()) {
    // An unexpected type gives up on the whole row, so the message is printed raw instead of with
    // a wrong address.
    if (!addr->is_number_integer()) return std::nullopt;
    row.Addr = std::to_string(addr->get<int64_t>());
  }
  // Every BACnet object has the address 0: its name is what tells them apart.
  if (const auto object = body.find("object"); object != body.end()) {
    if (!object->is_string()) return std::nullopt;
    row.Addr = object->get<std::string>();
  }
  if (const auto unit = body.find("unit"); unit != body.end()) {
    if (!unit->is_string()) return std::nullopt;
    row.Unit = unit->get<std::string>();
  }
  if (value->is_number()) row.Value = value->get<double>();
  return row;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(decodeRune(s).size);
    ++n;
  }
  return n;
}

enum class Align { Left, Right };

// `cell` padded with spaces to `width` characters.
std::string pad(std::string_view cell, size_t width, Align align) {
  const size_t runes = runeCount(cell);
  // The sizes are unsigned: without the check a cell longer than the width would wrap around and
  // ask for a huge fill.
  const std::string fill(width > runes ? width - runes : 0, ' ');
  return align == Align::Left ? std::string(cell) + fill : fill + std::string(cell);
}

using Cells = std::array<std::string, 4>;  // addr, key, value, unit
constexpr std::array<Align, 4> rowAlign = {Align::Right, Align::Left, Align::Right, Align::Left};
constexpr std::array<Align, 4> headerAlign = {Align::Left, Align::Left, Align::Right, Align::Left};

std::string line(const Cells& cells, const std::array<size_t, 4>& widths,
                 const std::array<Align, 4>& align) {
  std::string out = "|";
  for (size_t i = 0; i < cells.size(); ++i) out += " " + pad(cells[i], widths[i], align[i]) + " |";
  return out + "\n";
}

std::string separator(const std::array<size_t, 4>& widths) {
  std::string out = "+";
  // The two extra dashes cover the space line() puts on each side of a cell: a width of 5 gives 7
  // dashes.
  for (size_t w : widths) out += std::string(w + 2, '-') + "+";
  return out + "\n";
}

std::string table(const std::vector<TableRow>& rows) {
  const Cells header = {"Addr", "Key", "Value", "Unit"};
  std::vector<Cells> cells;
  for (const TableRow& r : rows) {
    // Whichever separator comes last counts: "plant/meter.energy" gives the key "energy". A
    // subject with neither is its own key.
    const size_t dot = r.Subject.find_last_of("./");  // NATS subjects and MQTT topics
    cells.push_back({r.Addr, dot == std::string::npos ? r.Subject : r.Subject.substr(dot + 1),
                     formatG(r.Value), r.Unit});
  }
  std::array<size_t, 4> widths{};
  for (size_t i = 0; i < widths.size(); ++i) {
    widths[i] = header[i].size();
    for (const Cells& c : cells) widths[i] = std::max(widths[i], c[i].size());
  }
  std::string out = separator(widths) + line(header, widths, headerAlign) + separator(widths);
  for (const Cells& c : cells) out += line(c, widths, rowAlign);
  return out + separator(widths);
}

}  // namespace

Result<> DryRunPublisher::Publish(std::string_view subject, std::string_view payload, Retain) {
  std::optional<TableRow> row = valueRow(subject, payload);
  // Taken after the parse, so publishers on other threads wait only for a push.
  const std::lock_guard lock(mu_);
  if (row) {
    rows_.push_back(std::move(*row));
  } else {
    raw_.push_back({std::string(subject), std::string(payload)});
  }
  return {};
}

void DryRunPublisher::Flush() {
  const std::lock_guard lock(mu_);
  for (const RawMessage& m : raw_) out_ << m.Subject << ' ' << m.Payload << '\n';
  if (!rows_.empty()) out_ << table(rows_);
  if (rows_.empty() && raw_.empty()) err_ << "No messages published.\n";
  out_.flush();
}

}  // namespace korvane::poll
