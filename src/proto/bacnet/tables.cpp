/*
 * Maps BACnet numbers to printable names through constant tables. The public functions each pair
 * one table with a prefix and hand both to nameOr, which scans the table and falls back to prefix
 * plus number. An unlisted number therefore still gives a usable text, and callers have no error
 * to handle.
 */
#include "proto/bacnet/tables.hpp"

#include <fmt/format.h>

#include <span>
#include <utility>

namespace korvane::bacnet {

namespace {

// A view, so one lookup serves tables of different lengths without copying them.
template <class Key>
using Table = std::span<const std::pair<Key, std::string_view>>;

// The name for `key`, or nullopt; the tables are short enough for a linear scan.
template <class Key>
std::optional<std::string_view> nameOf(Table<Key> table, Key key) {
  for (const auto& [k, name] : table) {
    if (k == key) return name;
  }
  return std::nullopt;
}

constexpr std::pair<uint32_t, std::string_view> errorClasses[] = {
    {0, "device"},   {1, "object"},   {2, "property"}, {3, "resources"},
    {4, "security"}, {5, "services"}, {6, "vt"},       {7, "communication"},
};

// The numbers have gaps, so the position in the table means nothing and entries are found by key.
constexpr std::pair<uint32_t, std::string_view> errorCodes[] = {
    {0, "other"},
    {2, "configuration-in-progress"},
    {3, "device-busy"},
    {9, "invalid-data-type"},
    {25, "operational-problem"},
    {27, "read-access-denied"},
    {31, "unknown-object"},
    {32, "unknown-property"},
    {42, "invalid-array-index"},
    {50, "abort-other"},
    {59, "communication-disabled"},
};

constexpr std::pair<uint32_t, std::string_view> units[] = {
    {3, "A"},    {5, "V"},          {19, "kWh"},   {29, "%RH"},      {47, "W"},
    {48, "kW"},  {53, "Pa"},        {54, "kPa"},   {55, "bar"},      {62, "\u00B0C"},
    {63, "K"},   {64, "\u00B0F"},   {71, "h"},     {72, "min"},      {73, "s"},
    {74, "ppm"}, {85, "m\u00B3/h"}, {87, "l/min"}, {95, "no-units"}, {98, "%"},
    {132, "MW"}, {135, "l/s"},      {146, "MWh"},  {157, "GJ"},      {160, "lx"},
};

template <class Key>
std::string nameOr(Table<Key> table, Key key, std::string_view prefix) {
  // Unit 62 is found and gives its symbol, while class 9 is not in its table and gives "class-9".
  if (auto name = nameOf(table, key)) return std::string(*name);
  return fmt::format("{}{}", prefix, key);
}

}  // namespace

std::string errorClassName(uint32_t errorClass) {
  // The key type is spelled out because it cannot be deduced from an array that still has to
  // convert to a span.
  return nameOr<uint32_t>(errorClasses, errorClass, "class-");
}

std::string errorCodeName(uint32_t code) {
  return nameOr<uint32_t>(errorCodes, code, "code-");
}

std::string unitName(uint32_t unit) {
  return nameOr<uint32_t>(units, unit, "unit-");
}

}  // namespace korvane::bacnet
