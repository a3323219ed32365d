#include "proto/mbus_app/vif_tables.hpp"

#include <array>

namespace korvane::mbus {
namespace {

// Literal powers of ten, so each multiplier is the double nearest to 10^k.
constexpr std::array<double, 22> kPowers = {1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5,
                                            1e-4,  1e-3,  1e-2,  1e-1, 1e0,  1e1,  1e2,  1e3,
                                            1e4,   1e5,   1e6,   1e7,  1e8,  1e9};

constexpr double pow10(int k) {
  return kPowers[k + 12];
}

constexpr std::array<std::string_view, 4> kTimeUnits = {"s", "min", "h", "days"};
constexpr std::array<std::string_view, 4> kLongTimeUnits = {"h", "d", "months", "years"};
constexpr std::array<double, 6> kSecondsPerUnit = {1, 60, 3600, 86400, 2629744, 31556926};

constexpr VIFInfo kUnknown{"unknown", "", ValueKind::Number, 1};

constexpr VIFInfo scaled(std::string_view quantity, std::string_view unit, int exponent) {
  return {quantity, unit, ValueKind::Number, pow10(exponent)};
}

constexpr VIFInfo plain(std::string_view quantity, std::string_view unit = "") {
  return {quantity, unit, ValueKind::Number, 1};
}

constexpr VIFInfo ofKind(std::string_view quantity, std::string_view unit, ValueKind kind) {
  return {quantity, unit, kind, 1};
}

// A time interval converted to seconds.
constexpr VIFInfo seconds(std::string_view quantity, int unitIndex) {
  return {quantity, "s", ValueKind::Number, kSecondsPerUnit[static_cast<size_t>(unitIndex)]};
}

}  // namespace

VIFInfo decodeVIF(uint8_t vif) {
  const int c = vif & 0x7F;
  const int n3 = c & 0x07;
  const int n2 = c & 0x03;
  if (c <= 0x07) return scaled("energy", "Wh", n3 - 3);
  if (c <= 0x0F) return scaled("energy", "J", n3);
  if (c <= 0x17) return scaled("volume", "m3", n3 - 6);
  if (c <= 0x1F) return scaled("mass", "kg", n3 - 3);
  if (c <= 0x23) return plain("on_time", kTimeUnits[n2]);
  if (c <= 0x27) return plain("operating_time", kTimeUnits[n2]);
  if (c <= 0x2F) return scaled("power", "W", n3 - 3);
  if (c <= 0x37) return scaled("power", "J/h", n3);
  if (c <= 0x3F) return scaled("volume_flow", "m3/h", n3 - 6);
  if (c <= 0x47) return scaled("volume_flow", "m3/min", n3 - 7);
  if (c <= 0x4F) return scaled("volume_flow", "m3/s", n3 - 9);
  if (c <= 0x57) return scaled("mass_flow", "kg/h", n3 - 3);
  if (c <= 0x5B) return scaled("flow_temperature", "°C", n2 - 3);
  if (c <= 0x5F) return scaled("return_temperature", "°C", n2 - 3);
  if (c <= 0x63) return scaled("temperature_difference", "K", n2 - 3);
  if (c <= 0x67) return scaled("external_temperature", "°C", n2 - 3);
  if (c <= 0x6B) return scaled("pressure", "bar", n2 - 3);
  if (c >= 0x70 && c <= 0x73) return plain("averaging_duration", kTimeUnits[n2]);
  if (c >= 0x74 && c <= 0x77) return plain("actuality_duration", kTimeUnits[n2]);
  switch (c) {
    case 0x6C:
      return ofKind("time_point", "date", ValueKind::Date);
    case 0x6D:
      return ofKind("time_point", "datetime", ValueKind::DateTime);
    case 0x6E:
      return plain("hca");
    case 0x6F:
      return plain("reserved");
    case 0x78:
      return plain("fabrication_no");
    case 0x79:
      return plain("enhanced_id");
    case 0x7A:
      return plain("bus_address");
    case 0x7C:
      return ofKind("text", "", ValueKind::Text);
    case 0x7E:
      return plain("any_vif");
    case 0x7F:
      return plain("manufacturer_specific");
    default:
      return kUnknown;  // 0x7B and 0x7D: the escapes without their extension bit
  }
}

VIFInfo decodeFDVIFE(uint8_t vife) {
  const int c = vife & 0x7F;
  const int n2 = c & 0x03;
  if (c <= 0x03) return scaled("credit", "currency", n2 - 3);
  if (c <= 0x07) return scaled("debit", "currency", n2 - 3);
  if (c >= 0x24 && c <= 0x29) return seconds("storage_interval", c - 0x24);
  if (c >= 0x2C && c <= 0x2F) return seconds("duration_since_readout", c - 0x2C);
  if (c >= 0x30 && c <= 0x33) return seconds("duration_of_tariff", c - 0x30);
  if (c >= 0x34 && c <= 0x39) return seconds("period_of_tariff", c - 0x34);
  if (c >= 0x40 && c <= 0x4F) return scaled("voltage", "V", (c & 0x0F) - 9);
  if (c >= 0x50 && c <= 0x5F) return scaled("current", "A", (c & 0x0F) - 12);
  if (c >= 0x68 && c <= 0x6B) return plain("duration_since_cumulation", kLongTimeUnits[c - 0x68]);
  if (c >= 0x6C && c <= 0x6F) return plain("battery_operating_time", kLongTimeUnits[c - 0x6C]);
  switch (c) {
    case 0x08:
      return plain("access_number");
    case 0x09:
      return plain("medium_info");
    case 0x0A:
      return ofKind("manufacturer", "", ValueKind::Text);
    case 0x0B:
      return plain("parameter_set_id");
    case 0x0C:
      return ofKind("model_version", "", ValueKind::Text);
    case 0x0D:
      return ofKind("hardware_version", "", ValueKind::Text);
    case 0x0E:
      return ofKind("firmware_version", "", ValueKind::Text);
    case 0x0F:
      return ofKind("software_version", "", ValueKind::Text);
    case 0x10:
      return ofKind("customer_location", "", ValueKind::Text);
    case 0x11:
      return ofKind("customer", "", ValueKind::Text);
    case 0x12:
      return plain("access_code_user");
    case 0x13:
      return plain("access_code_operator");
    case 0x14:
      return plain("access_code_system_operator");
    case 0x15:
      return plain("access_code_developer");
    case 0x16:
      return plain("password");
    case 0x17:
      return plain("error_flags");
    case 0x18:
      return plain("error_mask");
    case 0x19:
      return plain("reserved");
    case 0x1A:
      return plain("digital_output");
    case 0x1B:
      return plain("digital_input");
    case 0x1C:
      return plain("baudrate", "Baud");
    case 0x1D:
      return plain("response_delay", "Bittimes");
    case 0x1E:
      return plain("retry");
    case 0x1F:
      return plain("reserved");
    case 0x20:
      return plain("first_storage_no");
    case 0x21:
      return plain("last_storage_no");
    case 0x22:
      return plain("storage_block_size");
    case 0x23:
      return plain("tariff_start");
    case 0x3A:
      return plain("dimensionless");
    case 0x60:
      return plain("reset_counter");
    case 0x61:
      return plain("cumulation_counter");
    case 0x62:
      return plain("control_signal");
    case 0x63:
      return plain("day_of_week");
    case 0x64:
      return plain("week_number");
    case 0x65:
      return plain("day_change_time");
    case 0x66:
      return plain("parameter_activation_state");
    case 0x67:
      return plain("supplier_info");
    case 0x70:
      return plain("battery_change_datetime");
    case 0x7F:
      return plain("manufacturer_specific");
    default:
      return kUnknown;
  }
}

VIFInfo decodeFBVIFE(uint8_t vife) {
  const int c = vife & 0x7F;
  const int n2 = c & 0x03;
  if (c >= 0x58 && c <= 0x5B) return scaled("flow_temperature", "°F", n2 - 3);
  if (c >= 0x5C && c <= 0x5F) return scaled("return_temperature", "°F", n2 - 3);
  if (c >= 0x60 && c <= 0x63) return scaled("temperature_difference", "°F", n2 - 3);
  if (c >= 0x64 && c <= 0x67) return scaled("external_temperature", "°F", n2 - 3);
  if (c >= 0x70 && c <= 0x73) return scaled("temperature_limit", "°F", n2 - 3);
  if (c >= 0x74 && c <= 0x77) return scaled("temperature_limit", "°C", n2 - 3);
  if (c >= 0x78) return scaled("cumul_max_power", "W", (c & 0x07) - 3);
  switch (c) {
    case 0x00:
      return scaled("energy", "Wh", 5);
    case 0x01:
      return scaled("energy", "Wh", 6);
    case 0x08:
      return scaled("energy", "J", 8);
    case 0x09:
      return scaled("energy", "J", 9);
    case 0x10:
      return scaled("volume", "m3", 2);
    case 0x11:
      return scaled("volume", "m3", 3);
    case 0x18:
      return scaled("mass", "kg", 5);
    case 0x19:
      return scaled("mass", "kg", 6);
    case 0x21:
      return scaled("volume", "ft3", -1);
    case 0x22:
      return scaled("volume", "gal", -1);
    case 0x23:
      return plain("volume", "gal");
    case 0x24:
      return scaled("volume_flow", "gal/min", -3);
    case 0x25:
      return plain("volume_flow", "gal/min");
    case 0x26:
      return plain("volume_flow", "gal/d");
    case 0x28:
      return scaled("power", "W", 5);
    case 0x29:
      return scaled("power", "W", 6);
    case 0x30:
      return scaled("power", "J/h", 8);
    case 0x31:
      return scaled("power", "J/h", 9);
    default:
      return kUnknown;
  }
}

}  // namespace korvane::mbus
