/*
 * Checks the lookup tables that turn BACnet numbers into text and back. The units are compared in
 * both directions with a data file of the standard's enumeration, while symbols, error names,
 * object short codes and property names are checked against literal lists. Much of the attention
 * goes to numbers without a name, because some lookups then build a text from the number and
 * others return an empty optional.
 */
#include "proto/bacnet/tables.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "proto/bacnet/units.hpp"

namespace korvane::bacnet {
namespace {

// The standard's engineering-units enumeration: code, tab, name.
std::map<uint32_t, std::string> standardUnits() {
  // KORVANE_TEST_DATA is the test data directory, supplied by the build. A file that cannot be
  // opened gives an empty map here, not an error; the size check in the units test catches that.
  std::ifstream in(std::string(KORVANE_TEST_DATA) + "/bacnet/units.tsv");
  std::map<uint32_t, std::string> units;
  std::string line;
  // Must be dropped, because std::stoul throws on a column that does not start with a number.
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    // Lines without a tab, such as an empty one, are skipped.
    if (tab == std::string::npos) continue;
    // The name is everything after the first tab, and a code listed twice keeps its last name.
    units[static_cast<uint32_t>(std::stoul(line.substr(0, tab)))] = line.substr(tab + 1);
  }
  return units;
}

// The bounds of the reserved and proprietary ranges are no units.
bool isRangeBound(const std::string& name) {
  return name.find("-range-") != std::string::npos;
}

TEST(BacnetTables, UnitsAreTheStandardsEnumeration) {
  const auto standard = standardUnits();
  // Without this floor a missing or cut-off data file would leave the loop below with little or
  // nothing to compare.
  ASSERT_GT(standard.size(), 400u);
  size_t units = 0;
  for (const auto& [code, name] : standard) {
    const Unit* u = findUnit(code);
    // Bounds are listed in the file but must be absent from the table, so looking one up gives
    // nullptr and its text falls back to the number.
    if (isRangeBound(name)) {
      EXPECT_EQ(u, nullptr) << code;
      EXPECT_EQ(unitName(code), "unit-" + std::to_string(code));
      continue;
    }
    // Counts just the real units, to be compared with the size of the table afterwards.
    units++;
    ASSERT_NE(u, nullptr) << code << " " << name;
    // The name field holds the standard's name even where unitName shows a symbol.
    EXPECT_EQ(u->name, name) << code;
  }
  // Nothing beyond the standard's codes.
  EXPECT_EQ(allUnits().size(), units);
  // The size check tells that something is extra or absent; this loop tells which code is extra.
  for (const Unit& u : allUnits()) EXPECT_TRUE(standard.contains(u.code)) << u.code;
}

TEST(BacnetTables, UnitSymbolsNameTheirUnit) {
  const struct {
    uint32_t code;
    const char* shown;
  } cases[] = {
      {62, "\u00B0C"},
      {64, "\u00B0F"},
      {63, "K"},
      {19, "kWh"},
      {146, "MWh"},
      {47, "W"},
      {48, "kW"},
      {49, "MW"},
      {132, "mW"},
      {135, "m\u00B3/h"},
      {85, "m\u00B3/s"},
      {87, "l/s"},
      {88, "l/min"},
      {74, "m/s"},
      {96, "ppm"},
      {37, "lx"},
      {160, "N\u00B7m"},
      {29, "%RH"},
      {98, "%"},
      {95, "no-units"},
      {53, "Pa"},
      {3, "A"},
      {5, "V"},
      {73, "s"},
      {157, "kilo-btus-per-hour"},  // no common symbol: the standard name
      {14, "degrees-phase"},
  };
  for (const auto& c : cases) EXPECT_EQ(unitName(c.code), c.shown) << c.code;
  // Codes the standard leaves to vendors or reserves.
  EXPECT_EQ(unitName(1000), "unit-1000");
  EXPECT_EQ(unitName(0), "unit-0");
  EXPECT_EQ(unitName(166), "unit-166");
}

// Classes and codes fall back to a text with the number, while reject and abort reasons give an
// empty optional, so a caller has to handle the unnamed case for those itself.
TEST(BacnetTables, ErrorsRejectsAndAbortsByTheirStandardNames) {
  EXPECT_EQ(errorClassName(0), "device");
  EXPECT_EQ(errorClassName(7), "communication");
  EXPECT_EQ(errorClassName(8), "class-8");
  const struct {
    uint32_t code;
    const char* name;
  } codes[] = {
      {0, "other"},
      {9, "invalid-data-type"},
      {31, "unknown-object"},
      {32, "unknown-property"},
      {37, "value-out-of-range"},
      {40, "write-access-denied"},
      {42, "invalid-array-index"},
      {43, "cov-subscription-failed"},
      {50, "property-is-not-an-array"},
      {56, "abort-other"},
      {59, "reject-buffer-overflow"},
      {83, "communication-disabled"},
      {118, "register-foreign-device-failed"},
      {138, "invalid-value-in-this-state"},
      {194, "tcp-connection-refused"},
      {229, "invalid-token"},
  };
  for (const auto& c : codes) EXPECT_EQ(errorCodeName(c.code), c.name) << c.code;
  // 33 is a gap between the named codes 32 and 37, and 230 follows directly on the named 229, so
  // both gaps and the end of the range are covered.
  EXPECT_EQ(errorCodeName(33), "code-33");
  EXPECT_EQ(errorCodeName(230), "code-230");
  EXPECT_EQ(errorCodeName(5000), "code-5000");

  EXPECT_EQ(rejectReasonName(9), "unrecognized-service");
  // No "reason-200" text is made up here, unlike for classes and codes.
  EXPECT_EQ(rejectReasonName(200), std::nullopt);
  EXPECT_EQ(abortReasonName(4), "segmentation-not-supported");
  EXPECT_EQ(abortReasonName(12), std::nullopt);
}

TEST(BacnetTables, ShortCodesAndPropertyNamesParseBothWays) {
  EXPECT_EQ(shortCodeOrType(2), "av");
  EXPECT_EQ(shortCodeOrType(8), "dev");
  // A type without a short code gets "type" and its number. objectText does not use that form: it
  // writes type and instance as 61:1.
  EXPECT_EQ(shortCodeOrType(17), "type17");
  EXPECT_EQ(shortCodeOrType(19), "msv");
  EXPECT_EQ(objectText(14, 2), "mso2");
  EXPECT_EQ(objectText(61, 1), "61:1");
  for (uint16_t type : {0, 1, 2, 3, 4, 5, 8, 13, 14, 19}) {
    // Each short code must lead back to the type it came from.
    EXPECT_EQ(objectTypeByShortCode(shortCodeOrType(type)), type);
  }
  // Lookup is case-sensitive, and the "type17" fallback is for display and does not parse back.
  EXPECT_EQ(objectTypeByShortCode("AV"), std::nullopt);
  EXPECT_EQ(objectTypeByShortCode("type17"), std::nullopt);
  EXPECT_EQ(objectTypeByShortCode(""), std::nullopt);

  // A property can have a short alias beside its standard name: pv and present-value both give 85.
  EXPECT_EQ(propertyByName("pv"), 85u);
  EXPECT_EQ(propertyByName("present-value"), 85u);
  EXPECT_EQ(propertyByName("name"), 77u);
  EXPECT_EQ(propertyByName("object-list"), 76u);
  EXPECT_EQ(propertyByName(""), std::nullopt);
  // Property names are case-sensitive too.
  EXPECT_EQ(propertyByName("Present-Value"), std::nullopt);

  // What the objects of korvane-sim and of common devices offer, named
  // both ways.
  const std::pair<uint32_t, const char*> offered[] = {
      {0, "acked-transitions"},
      {4, "active-text"},
      {10, "apdu-segment-timeout"},
      {11, "apdu-timeout"},
      {12, "application-software-version"},
      {17, "notification-class"},
      {22, "cov-increment"},
      {24, "daylight-savings-status"},
      {25, "deadband"},
      {28, "description"},
      {30, "device-address-binding"},
      {35, "event-enable"},
      {36, "event-state"},
      {44, "firmware-revision"},
      {45, "high-limit"},
      {46, "inactive-text"},
      {52, "limit-enable"},
      {56, "local-date"},
      {57, "local-time"},
      {58, "location"},
      {59, "low-limit"},
      {62, "max-apdu-length-accepted"},
      {70, "model-name"},
      {72, "notify-type"},
      {73, "number-of-apdu-retries"},
      {74, "number-of-states"},
      {75, "object-identifier"},
      {76, "object-list"},
      {77, "object-name"},
      {79, "object-type"},
      {81, "out-of-service"},
      {84, "polarity"},
      {85, "present-value"},
      {87, "priority-array"},
      {96, "protocol-object-types-supported"},
      {97, "protocol-services-supported"},
      {98, "protocol-version"},
      {103, "reliability"},
      {104, "relinquish-default"},
      {107, "segmentation-supported"},
      {110, "state-text"},
      {111, "status-flags"},
      {112, "system-status"},
      {113, "time-delay"},
      {117, "units"},
      {119, "utc-offset"},
      {120, "vendor-identifier"},
      {121, "vendor-name"},
      {130, "event-time-stamps"},
      {139, "protocol-revision"},
      {152, "active-cov-subscriptions"},
      {155, "database-revision"},
      {167, "max-segments-accepted"},
      {371, "property-list"},
  };
  for (const auto& [number, name] : offered) {
    // Here the standard name is expected, not an alias, so 85 reads present-value and 77
    // object-name.
    EXPECT_EQ(propertyName(number), name) << number;
    EXPECT_EQ(propertyByName(name), number) << name;
  }
  // 4194303 is the largest 22-bit number; an unnamed property gives an empty optional, not a
  // made-up text.
  EXPECT_EQ(propertyName(4194303), std::nullopt);
}

}  // namespace
}  // namespace korvane::bacnet
