/*
 * Fixed tables that turn a value's unit, dimensions and medium into the words Home Assistant
 * expects; there is no mutable state, so calls may come in any order. A unit passes through
 * homeAssistantUnit for its spelling before sensorClass compares it, character for character, with
 * the units accepted for the class, so an unconverted "m3" would cost a volume its device class.
 * bacnetUnit needs no such step: its units are already in the final spelling, and its dimensions
 * are ones sensorClass knows. A name found in no table gives an empty or unchanged result, not an
 * error.
 */
#include "poll/homeassistant_classes.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace korvane::poll {

namespace {

struct UnitSpelling {
  std::string_view ours;
  std::string_view theirs;
};

// Entries match whole units and case counts, so "l/min" needs an entry besides "l". The array's
// size is written out: raise it with each entry added, or the table does not compile.
constexpr std::array<UnitSpelling, 9> spellings = {{
    {"m3", "m³"},
    {"m^3", "m³"},
    {"m3/h", "m³/h"},
    {"m^3/h", "m³/h"},
    {"ft3", "ft³"},
    {"l", "L"},
    {"l/min", "L/min"},
    {"l/h", "L/h"},
    {"degC", "°C"},
}};

using Units = std::span<const std::string_view>;

// A kind of quantity: the device class it gets, the units Home Assistant
// accepts for that class, and its state class.
struct Quantity {
  std::string_view dimensions;
  // Empty for a quantity that gets a state class only.
  std::string_view deviceClass;
  // A view that owns nothing: it must point at an array of static lifetime, as the constants below
  // are.
  Units units;
  std::string_view stateClass;
};

constexpr std::string_view measurement = "measurement";
// For counters that only climb: Home Assistant takes a drop as the meter starting over, so a value
// that normally falls must not get this class.
constexpr std::string_view totalIncreasing = "total_increasing";

constexpr std::array<std::string_view, 13> energyUnits = {
    "J", "kJ", "MJ", "GJ", "Wh", "kWh", "MWh", "GWh", "TWh", "cal", "kcal", "Mcal", "Gcal"};
constexpr std::array<std::string_view, 6> powerUnits = {"W", "kW", "MW", "GW", "TW", "BTU/h"};
constexpr std::array<std::string_view, 1> apparentPowerUnits = {"VA"};
constexpr std::array<std::string_view, 3> temperatureUnits = {"°C", "°F", "K"};
constexpr std::array<std::string_view, 7> volumeUnits = {"L",  "mL",  "gal", "fl. oz.",
                                                         "m³", "ft³", "CCF"};
// Narrower than volumeUnits: a water meter's volume in "mL" gets no device class, where one of an
// unnamed medium does.
constexpr std::array<std::string_view, 5> waterUnits = {"L", "gal", "m³", "ft³", "CCF"};
// Without "L": a gas volume in litres keeps its state class but loses the device class.
constexpr std::array<std::string_view, 3> gasUnits = {"m³", "ft³", "CCF"};
constexpr std::array<std::string_view, 5> volumeFlowUnits = {"m³/h", "ft³/min", "L/min", "gal/min",
                                                             "mL/s"};
constexpr std::array<std::string_view, 2> voltageUnits = {"V", "mV"};
constexpr std::array<std::string_view, 2> currentUnits = {"A", "mA"};
constexpr std::array<std::string_view, 4> frequencyUnits = {"Hz", "kHz", "MHz", "GHz"};
constexpr std::array<std::string_view, 9> pressureUnits = {"Pa",   "hPa",  "kPa",  "bar", "cbar",
                                                           "mbar", "mmHg", "inHg", "psi"};
constexpr std::array<std::string_view, 1> humidityUnits = {"%"};

// The dimensions our profiles and extract rules name. A temperature
// difference has no class of its own (it is no temperature), but is a
// measurement all the same.
constexpr std::array<Quantity, 12> quantities = {{
    {"energy", "energy", energyUnits, totalIncreasing},
    {"power", "power", powerUnits, measurement},
    {"apparent_power", "apparent_power", apparentPowerUnits, measurement},
    {"temperature", "temperature", temperatureUnits, measurement},
    {"temperature_difference", "", {}, measurement},
    {"volume", "volume", volumeUnits, totalIncreasing},
    {"volume_flow", "volume_flow_rate", volumeFlowUnits, measurement},
    {"voltage", "voltage", voltageUnits, measurement},
    {"current", "current", currentUnits, measurement},
    {"frequency", "frequency", frequencyUnits, measurement},
    {"pressure", "pressure", pressureUnits, measurement},
    {"humidity", "humidity", humidityUnits, measurement},
}};

// What a meter of the medium measures its volume of, for Home Assistant:
// water or gas (which have classes and units of their own), else a volume.
std::pair<std::string_view, Units> volumeClass(std::string_view medium) {
  constexpr std::array<std::string_view, 5> waters = {"water", "hot_water", "warm_water",
                                                      "cold_water", "dual_water"};
  if (std::find(waters.begin(), waters.end(), medium) != waters.end()) {
    return {"water", waterUnits};
  }
  if (medium == "gas") return {"gas", gasUnits};
  // Also the answer for an empty or unlisted medium, such as that of a device that is no M-Bus
  // meter.
  return {"volume", volumeUnits};
}

// An empty list accepts nothing.
bool accepts(Units units, std::string_view unit) {
  return std::find(units.begin(), units.end(), unit) != units.end();
}

}  // namespace

// Harmless to apply twice: no spelling on the right of the table is also on its left, so "m³"
// stays "m³".
std::string homeAssistantUnit(std::string_view unit) {
  for (const UnitSpelling& s : spellings) {
    if (s.ours == unit) return std::string(s.theirs);
  }
  return std::string(unit);
}

// Example: "volume", "m³" and "gas" find the volume row for total_increasing, then volumeClass
// gives "gas", whose units include "m³"; the result is gas and total_increasing.
SensorClass sensorClass(std::string_view dimensions, std::string_view unit,
                        std::string_view medium) {
  const auto q =
      std::find_if(quantities.begin(), quantities.end(),
                   [dimensions](const Quantity& q) { return q.dimensions == dimensions; });
  // Dimensions outside the table leave both classes empty.
  if (q == quantities.end()) return {};
  SensorClass c{.device = {}, .state = std::string(q->stateClass)};
  // The volume row's own class and units go unread here, since volumeClass supplies them; only its
  // state class counts. A change to volume units therefore belongs in the arrays volumeClass
  // returns.
  auto [deviceClass, units] =
      dimensions == "volume" ? volumeClass(medium) : std::pair{q->deviceClass, q->units};
  // A "volume_flow" in "L/h" ends here with measurement alone, as "L/h" is not among
  // volumeFlowUnits.
  if (!deviceClass.empty() && accepts(units, unit)) c.device = std::string(deviceClass);
  return c;
}

std::optional<UnitMeaning> bacnetUnit(std::string_view name) {
  // The views handed out point at string literals, so a result outlives the call. A new entry
  // needs a unit that the quantity's list above accepts, or its sensor gets no device class.
  static constexpr std::array<std::pair<std::string_view, UnitMeaning>, 25> units = {{
      {"degrees-celsius", {"°C", "temperature"}},
      {"degrees-fahrenheit", {"°F", "temperature"}},
      {"kelvin", {"K", "temperature"}},
      {"percent-relative-humidity", {"%", "humidity"}},
      {"watts", {"W", "power"}},
      {"kilowatts", {"kW", "power"}},
      {"megawatts", {"MW", "power"}},
      {"watt-hours", {"Wh", "energy"}},
      {"kilowatt-hours", {"kWh", "energy"}},
      {"megawatt-hours", {"MWh", "energy"}},
      {"kilojoules", {"kJ", "energy"}},
      {"megajoules", {"MJ", "energy"}},
      {"cubic-meters", {"m³", "volume"}},
      {"liters", {"L", "volume"}},
      {"cubic-meters-per-hour", {"m³/h", "volume_flow"}},
      {"liters-per-minute", {"L/min", "volume_flow"}},
      {"volts", {"V", "voltage"}},
      {"millivolts", {"mV", "voltage"}},
      {"amperes", {"A", "current"}},
      {"hertz", {"Hz", "frequency"}},
      {"pascals", {"Pa", "pressure"}},
      {"hectopascals", {"hPa", "pressure"}},
      {"kilopascals", {"kPa", "pressure"}},
      {"bars", {"bar", "pressure"}},
      {"millibars", {"mbar", "pressure"}},
  }};
  // The whole name must match, so plain "percent" finds nothing: it does not say that the value is
  // a humidity.
  for (const auto& [standard, meaning] : units) {
    if (standard == name) return meaning;
  }
  return std::nullopt;
}

}  // namespace korvane::poll
