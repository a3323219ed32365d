#pragma once

// One round of readings as a table for people: a row per Modbus value, per
// M-Bus record and per BACnet property, and a row for each address that
// failed, its error in the value column.

#include <span>
#include <string>

#include "cmd/view/table.hpp"
#include "proto/client.hpp"

namespace korvane::cmd::view {

// The columns follow the protocol of the first address:
//   Modbus  address, format, value, raw
//   M-Bus   address, quantity, value, unit, storage, tariff, subunit, function
//   BACnet  object, property, value
Table readingsTable(std::span<const proto::ReadSpec> specs,
                    std::span<const proto::Reading> readings);

// The column of the values, where a watch marks what changed.
size_t valueColumn(const Table& table);

}  // namespace korvane::cmd::view
