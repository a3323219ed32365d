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
//   BACnet  object, property, value, units
// Only the first `asked` specs get rows; the readings after them are those
// withColumnReads added, which fill columns of the rows.
Table readingsTable(std::span<const proto::ReadSpec> specs,
                    std::span<const proto::Reading> readings, size_t asked);

// `specs` and, after them, what the table reads for its own columns: the
// units of each BACnet analog object whose present value is read.
std::vector<proto::ReadSpec> withColumnReads(std::span<const proto::ReadSpec> specs);

// The column of the values, where a watch marks what changed.
size_t valueColumn(const Table& table);

}  // namespace korvane::cmd::view
