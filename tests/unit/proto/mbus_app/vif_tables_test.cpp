/*
 * Checks the three lookup tables that turn a VIF or VIFE code into a quantity, a unit, a
 * multiplier and a kind of value. The functions share one signature, so a single list of cases can
 * hold a pointer to each and one loop can test them all. The same code means different things in
 * different tables: 0x48 is a volume flow in the primary table and a voltage in the 0xFD table. A
 * code without an entry is not an error but gives "unknown" with no unit and multiplier 1. The
 * list is a sample of codes, so a changed entry that is not in it goes unnoticed here.
 */
#include "proto/mbus_app/vif_tables.hpp"

#include <gtest/gtest.h>

namespace korvane::mbus {
namespace {

// One lookup and its expected result. `kind` has a default so that just the rows for dates and
// text need to name it.
struct VIFCase {
  VIFInfo (*table)(uint8_t);
  const char* tableName;
  // Given as it stands in the record, with or without the extension bit 0x80: 0x8E in the 0xFD
  // table is looked up as 0x0E.
  uint8_t code;
  std::string_view quantity;
  std::string_view unit;
  double multiplier;
  ValueKind kind = ValueKind::Number;
};

TEST(VIFTables, LookUpQuantityUnitMultiplierAndKind) {
  // In the decimal ranges the low bits of the code choose the power of ten, and the offset differs
  // by quantity. Energy in Wh at 0x07 is 10^(7-3) = 10000, volume at 0x13 is 10^(3-6) = 0.001 and
  // volume flow at 0x48 is 10^(0-9). The time ranges use factors in seconds instead: 0x26 in the
  // 0xFD table is 3600 for an hour, and a month is a twelfth of the 31556926 seconds of a year,
  // rounded to 2629744.
  const VIFCase cases[] = {
      {decodeVIF, "primary", 0x13, "volume", "m3", 0.001},
      {decodeVIF, "primary", 0x93, "volume", "m3", 0.001},  // extension bit ignored
      {decodeVIF, "primary", 0x07, "energy", "Wh", 10000},
      {decodeVIF, "primary", 0x06, "energy", "Wh", 1000},
      {decodeVIF, "primary", 0x00, "energy", "Wh", 0.001},
      {decodeVIF, "primary", 0x0F, "energy", "J", 1e7},
      {decodeVIF, "primary", 0x48, "volume_flow", "m3/s", 1e-9},
      {decodeVIF, "primary", 0x22, "on_time", "h", 1},
      {decodeVIF, "primary", 0x24, "operating_time", "s", 1},
      {decodeVIF, "primary", 0x77, "actuality_duration", "days", 1},
      {decodeVIF, "primary", 0x71, "averaging_duration", "min", 1},
      {decodeVIF, "primary", 0x5A, "flow_temperature", "°C", 0.1},
      {decodeVIF, "primary", 0x5F, "return_temperature", "°C", 1},
      {decodeVIF, "primary", 0x61, "temperature_difference", "K", 0.01},
      {decodeVIF, "primary", 0x67, "external_temperature", "°C", 1},
      {decodeVIF, "primary", 0x68, "pressure", "bar", 0.001},
      {decodeVIF, "primary", 0x6C, "time_point", "date", 1, ValueKind::Date},
      {decodeVIF, "primary", 0x6D, "time_point", "datetime", 1, ValueKind::DateTime},
      {decodeVIF, "primary", 0x6E, "hca", "", 1},
      {decodeVIF, "primary", 0x78, "fabrication_no", "", 1},
      {decodeVIF, "primary", 0x7A, "bus_address", "", 1},
      {decodeVIF, "primary", 0x7B, "unknown", "", 1},
      {decodeVIF, "primary", 0x7C, "text", "", 1, ValueKind::Text},
      {decodeVIF, "primary", 0x7D, "unknown", "", 1},
      {decodeVIF, "primary", 0x7E, "any_vif", "", 1},
      {decodeVIF, "primary", 0xFF, "manufacturer_specific", "", 1},

      {decodeFDVIFE, "0xFD", 0x00, "credit", "currency", 0.001},
      {decodeFDVIFE, "0xFD", 0x07, "debit", "currency", 1},
      {decodeFDVIFE, "0xFD", 0x08, "access_number", "", 1},
      {decodeFDVIFE, "0xFD", 0x0C, "model_version", "", 1, ValueKind::Text},
      {decodeFDVIFE, "0xFD", 0x8E, "firmware_version", "", 1, ValueKind::Text},
      {decodeFDVIFE, "0xFD", 0x16, "password", "", 1},
      {decodeFDVIFE, "0xFD", 0x1C, "baudrate", "Baud", 1},
      {decodeFDVIFE, "0xFD", 0x1D, "response_delay", "Bittimes", 1},
      {decodeFDVIFE, "0xFD", 0x26, "storage_interval", "s", 3600},
      {decodeFDVIFE, "0xFD", 0x28, "storage_interval", "s", 2629744},
      {decodeFDVIFE, "0xFD", 0x29, "storage_interval", "s", 31556926},
      {decodeFDVIFE, "0xFD", 0x2A, "unknown", "", 1},
      {decodeFDVIFE, "0xFD", 0x2F, "duration_since_readout", "s", 86400},
      {decodeFDVIFE, "0xFD", 0x31, "duration_of_tariff", "s", 60},
      {decodeFDVIFE, "0xFD", 0x39, "period_of_tariff", "s", 31556926},
      {decodeFDVIFE, "0xFD", 0x3A, "dimensionless", "", 1},
      {decodeFDVIFE, "0xFD", 0x3B, "unknown", "", 1},
      {decodeFDVIFE, "0xFD", 0x48, "voltage", "V", 0.1},
      {decodeFDVIFE, "0xFD", 0x5C, "current", "A", 1},
      {decodeFDVIFE, "0xFD", 0x50, "current", "A", 1e-12},
      {decodeFDVIFE, "0xFD", 0x69, "duration_since_cumulation", "d", 1},
      {decodeFDVIFE, "0xFD", 0x6F, "battery_operating_time", "years", 1},
      {decodeFDVIFE, "0xFD", 0x70, "battery_change_datetime", "", 1},
      {decodeFDVIFE, "0xFD", 0x71, "unknown", "", 1},
      {decodeFDVIFE, "0xFD", 0x7F, "manufacturer_specific", "", 1},

      {decodeFBVIFE, "0xFB", 0x00, "energy", "Wh", 100000},
      {decodeFBVIFE, "0xFB", 0x01, "energy", "Wh", 1000000},
      {decodeFBVIFE, "0xFB", 0x02, "unknown", "", 1},
      {decodeFBVIFE, "0xFB", 0x09, "energy", "J", 1e9},
      {decodeFBVIFE, "0xFB", 0x11, "volume", "m3", 1000},
      {decodeFBVIFE, "0xFB", 0x19, "mass", "kg", 1e6},
      {decodeFBVIFE, "0xFB", 0x21, "volume", "ft3", 0.1},
      {decodeFBVIFE, "0xFB", 0x24, "volume_flow", "gal/min", 0.001},
      {decodeFBVIFE, "0xFB", 0x26, "volume_flow", "gal/d", 1},
      {decodeFBVIFE, "0xFB", 0x31, "power", "J/h", 1e9},
      {decodeFBVIFE, "0xFB", 0x5A, "flow_temperature", "°F", 0.1},
      {decodeFBVIFE, "0xFB", 0x73, "temperature_limit", "°F", 1},
      {decodeFBVIFE, "0xFB", 0x74, "temperature_limit", "°C", 0.001},
      {decodeFBVIFE, "0xFB", 0x7B, "cumul_max_power", "W", 1},
      {decodeFBVIFE, "0xFB", 0xFF, "cumul_max_power", "W", 10000},
  };
  for (const VIFCase& c : cases) {
    // The table's name is needed beside the code, since code 0x00 is tested in all three tables.
    // The code is widened to int because a uint8_t would be streamed as a character.
    SCOPED_TRACE(::testing::Message() << c.tableName << " 0x" << std::hex << int{c.code});
    const VIFInfo info = c.table(c.code);
    EXPECT_EQ(info.Quantity, c.quantity);
    EXPECT_EQ(info.Unit, c.unit);
    EXPECT_EQ(info.Multiplier, c.multiplier);  // exact: the double nearest to the power of ten
    EXPECT_EQ(info.Kind, c.kind);
  }
}

}  // namespace
}  // namespace korvane::mbus
