/*
 * Pins down which profiles validation accepts and the exact message for those it refuses. The
 * rejection cases take a fresh valid heat meter, damage it through a small function and compare
 * the reported error. Several cases contain more than one mistake on purpose, which fixes the
 * order of the checks: schema, device, points, then derived values. The remaining tests cover
 * derived values that depend on each other and the check of a single derived value against a map
 * of known units.
 */
#include "profile/validate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvane::profile {
namespace {

// The heat meter of the format's description: three points, two derived values.
Profile heatMeter() {
  // This profile must stay valid, because the rejection cases rely on their own change being the
  // sole source of errors. Renaming a point or changing a unit here also changes the messages
  // expected below.
  Profile p;
  p.Schema = "korvane.profile/v1";
  p.Device = {"Example", "Heat meter", "mbus"};
  p.Points["energy"] = {"mbus/dif:04/vif:06", "kWh", 0, "", ""};
  p.Points["flow_temp"] = {"mbus/dif:02/vif:5b", "°C", 0, "", ""};
  p.Points["return_temp"] = {"mbus/dif:02/vif:5f", "°C", 0, "", ""};
  p.Derived["flow_temp_f"] = {"c_to_f", {"flow_temp"}, "°F", "", ""};
  p.Derived["delta_t"] = {"sub", {"flow_temp", "return_temp"}, "°C", "", ""};
  return p;
}

// Fills the two trailing text fields with empty strings, so a case shows just the function, inputs
// and unit it is about.
Derived derived(std::string fn, std::vector<std::string> inputs, std::string unit) {
  return Derived{std::move(fn), std::move(inputs), std::move(unit), "", ""};
}

TEST(Validate, AcceptsTheHeatMeterAndAModbusProfile) {
  EXPECT_TRUE(validate(heatMeter()));
  // Points and derived values are replaced together with the protocol. The mbus addresses would
  // not fit a modbus profile, and the old derived values would name points that no longer exist.
  Profile m = heatMeter();
  m.Device.Protocol = "modbus";
  m.Points = {{"voltage", {"holding/0:2@f32be", "V", 0, "", ""}}};
  m.Derived = {{"v_abs", derived("abs", {"voltage"}, "V")}};
  Result<> got = validate(m);
  EXPECT_TRUE(got) << got.error().message();
}

// Each case breaks the heat meter in one or more ways; the first check in
// the validation order must be the one reported.
TEST(Validate, MessagesInTheirOrder) {
  // The function changes the profile in place, and the wanted text is the complete message, not a
  // part of it.
  struct Case {
    std::string want;
    std::function<void(Profile&)> breakIt;
  };
  const std::vector<Case> cases = {
      {"schema \"korvane.profile/v0\": want \"korvane.profile/v1\"",
       [](Profile& p) {
         // Schema, device and points are all broken here, and the schema must be reported.
         p.Schema = "korvane.profile/v0";
         p.Device = {};
         p.Points.clear();
       }},
      {"schema \"\": want \"korvane.profile/v1\"", [](Profile& p) { p.Schema = ""; }},
      {"schema \"Korvane.profile/v1\": want \"korvane.profile/v1\"",
       [](Profile& p) { p.Schema = "Korvane.profile/v1"; }},
      {"device.manufacturer and device.model are required",
       [](Profile& p) {
         // The protocol no longer fits the mbus addresses either, but the missing manufacturer is
         // found earlier.
         p.Device.Manufacturer = "";
         p.Device.Protocol = "bacnet";
       }},
      {"device.manufacturer and device.model are required",
       [](Profile& p) { p.Device.Model = ""; }},
      {"device.protocol \"knx\": must be \"modbus\", \"mbus\" or \"bacnet\"",
       [](Profile& p) {
         // An unknown protocol is reported before the empty point list.
         p.Device.Protocol = "knx";
         p.Points.clear();
       }},
      {"device.protocol \"MBus\": must be \"modbus\", \"mbus\" or \"bacnet\"",
       [](Profile& p) { p.Device.Protocol = "MBus"; }},
      {"points: at least one point required",
       [](Profile& p) {
         // The derived value has an unknown function, no inputs and no unit, yet the points are
         // checked first.
         p.Points.clear();
         p.Derived["x"] = derived("nope", {}, "");
       }},
      {"point \"flow_temp\": addr is required",
       [](Profile& p) {
         // Within a point the address is checked before the unit. The derived value "energy"
         // clashes with a point, but derived values come after the points.
         p.Points["flow_temp"].Addr = "";
         p.Points["flow_temp"].Unit = "";
         p.Derived["energy"] = derived("abs", {"energy"}, "kWh");
       }},
      {"point \"flow_temp\": unit is required",
       [](Profile& p) {
         // The unit is required before the address is parsed. The address lacks its vif part and
         // would fail on its own, as the "energy" case below shows.
         p.Points["flow_temp"].Unit = "";
         p.Points["flow_temp"].Addr = "mbus/dif:02";
       }},
      {"point \"energy\": addr \"mbus/dif:04\": mbus matcher: both dif and vif are required",
       [](Profile& p) { p.Points["energy"].Addr = "mbus/dif:04"; }},
      {"point \"energy\": addr \"holding/0\": mbus matcher: must start with \"mbus/\"",
       [](Profile& p) { p.Points["energy"].Addr = "holding/0"; }},
      {"point \"energy\": addr \"coils/1\": unknown kind: coils (did you mean coil?)",
       [](Profile& p) {
         // The points are replaced as a whole, so no leftover mbus address can be reported in
         // place of the one under test.
         p.Device.Protocol = "modbus";
         p.Points = {{"energy", {"coils/1", "kWh", 0, "", ""}}};
       }},
      {"point \"energy\": addr \"holding/0\": a holding address in a bacnet profile",
       [](Profile& p) {
         // "holding/0" is a well-formed address. It fails because its kind belongs to another
         // protocol than the device's.
         p.Device.Protocol = "bacnet";
         p.Points = {{"energy", {"holding/0", "kWh", 0, "", ""}}};
       }},
      {"point \"energy\": addr \"bacnet/av1\": a bacnet address in a modbus profile",
       [](Profile& p) {
         p.Device.Protocol = "modbus";
         p.Points = {{"energy", {"bacnet/av1", "kWh", 0, "", ""}}};
       }},
      {"point \"energy\": addr \"bacnet/av1.speed\": invalid bacnet object \"av1.speed\": "
       "unknown property \"speed\" (a name such as present-value, pv, name, units, or a number "
       "0-4194303)",
       [](Profile& p) {
         // Protocol and address kind agree here, so the error comes from parsing the object itself
         // and is passed on behind the name of the point and its address.
         p.Device.Protocol = "bacnet";
         p.Points = {{"energy", {"bacnet/av1.speed", "kWh", 0, "", ""}}};
       }},
      {"derived \"energy\": name clashes with a point",
       [](Profile& p) { p.Derived["energy"] = derived("", {}, ""); }},
      {"derived \"delta_t\": function is required",
       [](Profile& p) { p.Derived["delta_t"].Function = ""; }},
      {"derived \"delta_t\": unknown function \"Sub\"",
       [](Profile& p) { p.Derived["delta_t"].Function = "Sub"; }},
      {"derived \"delta_t\": function sub needs at least 2 inputs, got 1",
       [](Profile& p) { p.Derived["delta_t"].Inputs = {"flow_temp"}; }},
      {"derived \"none\": function abs needs at least 1 inputs, got 0",
       [](Profile& p) { p.Derived["none"] = derived("abs", {}, "kWh"); }},
      {"derived \"delta_t\": function sub accepts at most 2 inputs, got 3",
       [](Profile& p) {
         // Three inputs and no unit: the number of inputs is checked before the unit.
         p.Derived["delta_t"].Inputs.push_back("flow_temp");
         p.Derived["delta_t"].Unit = "";
       }},
      {"derived \"delta_t\": unit is required",
       [](Profile& p) {
         // The empty unit is reported before the units of the inputs are compared. With a unit in
         // place, the same inputs give the mismatch in the next case.
         p.Derived["delta_t"].Unit = "";
         p.Derived["delta_t"].Inputs = {"flow_temp", "energy"};
       }},
      {"derived \"delta_t\": sub: input 1 unit \"kWh\" does not match declared output unit \"°C\"",
       [](Profile& p) {
         // Inputs are counted from 0: "flow_temp" at 0 has the declared °C, while "energy" at 1
         // has kWh.
         p.Derived["delta_t"].Inputs = {"flow_temp", "energy"};
       }},
      {"derived \"flow_temp_f\": c_to_f: expected declared output unit \"°F\", got \"F\"",
       [](Profile& p) { p.Derived["flow_temp_f"].Unit = "F"; }},
      // A derived input takes the unit declared for it.
      {"derived \"twice\": add: input 1 unit \"°F\" does not match declared output unit \"°C\"",
       [](Profile& p) {
         // "delta_t" is declared in °C and passes as input 0. "flow_temp_f" is declared in °F and
         // fails as input 1.
         p.Derived["twice"] = derived("add", {"delta_t", "flow_temp_f"}, "°C");
       }},
      {"derived: unresolved or cyclic inputs: p\u2192p",
       [](Profile& p) { p.Derived["p"] = derived("abs", {"p"}, "kWh"); }},
      {"derived: unresolved or cyclic inputs: a\u2192b, b\u2192a, c\u2192missing, c\u2192a",
       [](Profile& p) {
         // The message lists one arrow per input that could not be resolved, by derived name and
         // then in input order. For "c" that gives "missing" and then "a", which is stuck in the
         // cycle with "b". "energy" is a point, so it is not listed.
         p.Derived["a"] = derived("abs", {"b"}, "kWh");
         p.Derived["b"] = derived("abs", {"a"}, "kWh");
         p.Derived["c"] = derived("add", {"missing", "energy", "a"}, "kWh");
       }},
  };
  for (const Case& c : cases) {
    // A new heat meter for every case keeps one case's damage out of the next.
    Profile p = heatMeter();
    c.breakIt(p);
    Result<> got = validate(p);
    // Stops here if validation succeeded, since there would be no error to read on the next line.
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(Validate, DerivedChainsResolveAcrossPasses) {
  Profile p = heatMeter();
  // "a_sum" sorts first but needs "z_abs", which needs "delta_t".
  p.Derived["a_sum"] = derived("add", {"z_abs", "delta_t"}, "°C");
  // Taken by name, "a_sum" has to wait in the first pass, while "delta_t" and then "z_abs" can be
  // settled. A second pass is needed to settle "a_sum".
  p.Derived["z_abs"] = derived("abs", {"delta_t"}, "°C");
  Result<> got = validate(p);
  EXPECT_TRUE(got) << got.error().message();
}

TEST(Validate, DerivedStandalone) {
  // Maps the names known so far to their units, which is all this check needs of the points and
  // earlier derived values.
  std::map<std::string, std::string> units = {{"v", "V"}, {"i", "A"}};
  EXPECT_TRUE(validateDerived("s", units, derived("apparent_power_3ph", {"v", "i"}, "VA")));
  Result<> missing = validateDerived("s", units, derived("apparent_power_3ph", {"v", "pf"}, "VA"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "derived \"s\": input \"pf\" is neither a point nor a prior derived");
  // The same inputs in swapped order: both are known, but position 0 wants volts and gets "i" in
  // amperes.
  Result<> rule = validateDerived("s", units, derived("apparent_power_3ph", {"i", "v"}, "VA"));
  ASSERT_FALSE(rule);
  EXPECT_EQ(rule.error().message(),
            "derived \"s\": apparent_power_3ph: input 0 expected unit \"V\", got \"A\"");
  ASSERT_NE(rule.error().cause(), nullptr);  // the unit rule's error travels as the cause
  // The cause holds the unit rule's own text, without the name of the derived value in front.
  EXPECT_EQ(rule.error().cause()->message(),
            "apparent_power_3ph: input 0 expected unit \"V\", got \"A\"");
}

}  // namespace
}  // namespace korvane::profile
