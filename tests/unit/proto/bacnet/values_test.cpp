/*
 * Pins the JSON and text forms of object identifiers and raw values: bytes 1, 2, 3 become base64
 * AQID in JSON but a bracketed list in text.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "proto/bacnet/tags.hpp"

namespace korvane::bacnet {
namespace {

TEST(BacnetValueForms, JsonAndText) {
  EXPECT_EQ(json::write(ObjectID{8, 1234}).value(), R"({"type":8,"instance":1234})");
  RawValue raw{6, {1, 2, 3}};
  EXPECT_EQ(json::write(raw).value(), R"({"tag":6,"bytes":"AQID"})");
  EXPECT_EQ(raw.text(), "{6 [1 2 3]}");
  EXPECT_EQ((RawValue{5, {}}).text(), "{5 []}");
  EXPECT_EQ(json::write(RawValue{5, {}}).value(), R"({"tag":5,"bytes":""})");
}

}  // namespace
}  // namespace korvane::bacnet
