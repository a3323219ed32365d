/*
 * Pins the BACnet lookup tables in both directions: numbers to display text, and short codes and
 * property names back to numbers. A number without an entry yields a fallback text that embeds it,
 * while an unknown name yields nullopt.
 */
#include "proto/bacnet/tables.hpp"

#include <gtest/gtest.h>

namespace korvane::bacnet {
namespace {

TEST(BacnetTables, NamesAndFallbacks) {
  EXPECT_EQ(errorClassName(0), "device");
  EXPECT_EQ(errorClassName(7), "communication");
  EXPECT_EQ(errorClassName(8), "class-8");
  EXPECT_EQ(errorCodeName(31), "unknown-object");
  EXPECT_EQ(errorCodeName(59), "communication-disabled");
  EXPECT_EQ(errorCodeName(1), "code-1");
  EXPECT_EQ(shortCodeOrType(2), "av");
  EXPECT_EQ(shortCodeOrType(8), "dev");
  EXPECT_EQ(shortCodeOrType(17), "type17");
  EXPECT_EQ(shortCodeOrType(6), "type6");
  EXPECT_EQ(shortCodeOrType(19), "msv");
  EXPECT_EQ(objectText(14, 2), "mso2");
  // Type 61 has no short code, so its number takes the code's place and a colon keeps it apart
  // from the instance.
  EXPECT_EQ(objectText(61, 1), "61:1");
  EXPECT_EQ(unitName(62), "\u00B0C");
  EXPECT_EQ(unitName(85), "m\u00B3/h");
  EXPECT_EQ(unitName(160), "lx");
  EXPECT_EQ(unitName(4), "unit-4");
  EXPECT_EQ(unitName(200), "unit-200");
}

TEST(BacnetTables, ShortCodesAndPropertyNamesParseBothWays) {
  // These types have a short code, and each must survive the trip from number to code and back.
  for (uint16_t type : {0, 1, 2, 3, 4, 5, 8, 13, 14, 19}) {
    EXPECT_EQ(objectTypeByShortCode(shortCodeOrType(type)), type);
  }
  // Matching is case-sensitive, and the typeN fallback is display text that does not parse back.
  EXPECT_EQ(objectTypeByShortCode("AV"), std::nullopt);
  EXPECT_EQ(objectTypeByShortCode("type17"), std::nullopt);
  EXPECT_EQ(objectTypeByShortCode(""), std::nullopt);

  EXPECT_EQ(propertyByName("pv"), 85u);
  EXPECT_EQ(propertyByName("present-value"), 85u);
  EXPECT_EQ(propertyByName("name"), 77u);
  EXPECT_EQ(propertyByName("object-name"), 77u);
  EXPECT_EQ(propertyByName("units"), 117u);
  EXPECT_EQ(propertyByName("description"), 28u);
  EXPECT_EQ(propertyByName("object-list"), 76u);
  EXPECT_EQ(propertyByName("vendor-name"), std::nullopt);
  EXPECT_EQ(propertyByName(""), std::nullopt);
}

}  // namespace
}  // namespace korvane::bacnet
