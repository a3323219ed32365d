/*
 * Checks the three pure functions that turn meter data into Home Assistant terms: unit spelling,
 * device and state class, and identifiers. They share no state, so each test is a table of inputs
 * with the exact text expected. An empty class in the results means that none is given.
 */
#include "poll/homeassistant.hpp"

#include <gtest/gtest.h>

#include "poll/homeassistant_classes.hpp"

namespace korvane::poll {
namespace {

TEST(HomeAssistantClasses, UnitsInHomeAssistantsSpelling) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"m3", "m³"},   {"m3/h", "m³/h"}, {"l", "L"},     {"l/min", "L/min"},
      {"kWh", "kWh"}, {"°C", "°C"},     {"MWh", "MWh"}, {"", ""},
  };
  for (const auto& [ours, theirs] : cases) EXPECT_EQ(homeAssistantUnit(ours), theirs) << ours;
}

// The two classes are decided separately. The state class follows from the dimension alone: energy
// in kJ/h loses its device class but stays total_increasing. The medium matters only for a volume.
TEST(HomeAssistantClasses, AClassOnlyForAUnitHomeAssistantAcceptsForIt) {
  struct Case {
    std::string_view dimensions, unit, medium;
    std::string_view deviceClass, stateClass;
  };
  const Case cases[] = {
      {"energy", "kWh", "heat_outlet", "energy", "total_increasing"},
      {"energy", "GJ", "", "energy", "total_increasing"},
      {"power", "kW", "", "power", "measurement"},
      {"temperature", "°C", "", "temperature", "measurement"},
      {"volume_flow", "m³/h", "", "volume_flow_rate", "measurement"},
      // A volume is the meter's medium: water, gas, or any volume.
      {"volume", "m³", "water", "water", "total_increasing"},
      {"volume", "m³", "warm_water", "water", "total_increasing"},
      {"volume", "m³", "gas", "gas", "total_increasing"},
      {"volume", "m³", "heat_outlet", "volume", "total_increasing"},
      {"volume", "L", "gas", "", "total_increasing"},  // gas is never in litres
      // A unit the class does not take leaves the class out, not the value.
      {"temperature", "C", "", "", "measurement"},
      {"energy", "kJ/h", "", "", "total_increasing"},
      {"temperature_difference", "K", "", "", "measurement"},
      // What we do not know is left alone.
      {"", "kWh", "", "", ""},
      {"fire_power", "W", "", "", ""},
  };
  for (const Case& c : cases) {
    const SensorClass got = sensorClass(c.dimensions, c.unit, c.medium);
    // The inputs are added to the failure message, since the loop would not otherwise show which
    // case failed.
    EXPECT_EQ(got.device, c.deviceClass) << c.dimensions << " " << c.unit << " " << c.medium;
    EXPECT_EQ(got.state, c.stateClass) << c.dimensions << " " << c.unit << " " << c.medium;
  }
}

TEST(HomeAssistantClasses, IdsKeepLettersDigitsUnderscoreAndDash) {
  EXPECT_EQ(homeAssistantId("mbus+tcp_10.0.0.5:10001"), "mbus_tcp_10_0_0_5_10001");
  // Replacement goes byte by byte: the degree sign takes two bytes in UTF-8, so together with the
  // slash before it three underscores stand in front of the C.
  EXPECT_EQ(homeAssistantId("flow temp/°C#1"), "flow_temp___C_1");
  EXPECT_EQ(homeAssistantId("av2-name_OK"), "av2-name_OK");
}

}  // namespace
}  // namespace korvane::poll
