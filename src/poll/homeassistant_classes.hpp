#pragma once

// What Home Assistant makes of a value: its unit in Home Assistant's
// spelling, and the device class and state class the value's dimensions
// call for, where Home Assistant accepts that unit for the class.

#include <optional>
#include <string>
#include <string_view>

namespace korvane::poll {

// The unit as Home Assistant writes it ("m3" gives "m³", "l/min" "L/min");
// any other unit as it is.
std::string homeAssistantUnit(std::string_view unit);

struct SensorClass {
  std::string device;  // "energy", "water", ...; empty: none
  std::string state;   // "measurement", "total_increasing"; empty: none
};

// The classes of a value of `dimensions` ("energy", "volume", "power",
// "temperature", ...) in `unit` (Home Assistant's spelling). A volume is
// water or gas by the meter's M-Bus `medium` ("water", "gas", ...). A
// device class Home Assistant does not accept `unit` for is left out; the
// state class stays, as it follows from what the value is.
SensorClass sensorClass(std::string_view dimensions, std::string_view unit,
                        std::string_view medium);

// A BACnet object's units, by their standard name ("degrees-celsius"), as a
// unit in Home Assistant's spelling and the dimensions it measures; nothing
// for units without a sensor class.
struct UnitMeaning {
  std::string_view unit;
  std::string_view dimensions;
};
std::optional<UnitMeaning> bacnetUnit(std::string_view name);

}  // namespace korvane::poll
