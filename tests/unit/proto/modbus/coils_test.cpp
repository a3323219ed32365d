/*
 * Checks how text becomes coil states for a write: a single word, a string of 0 and 1 digits, or a
 * comma-separated list. The requested count steers the reading, and a count of 0 means that a
 * single value is expected.
 */
#include "proto/modbus/coils.hpp"

#include <gtest/gtest.h>

namespace korvane::modbus {
namespace {

TEST(CoilValues, ReadBooleansBitStringsAndLists) {
  // Words ignore case and surrounding blanks, also inside a list, so " on , OFF,true ,0" gives
  // four coils.
  const struct {
    std::string_view value;
    uint16_t count;
    std::vector<bool> want;
  } cases[] = {
      {"on", 0, {true}},
      {" TRUE ", 1, {true}},
      {"Yes", 0, {true}},
      {"1", 0, {true}},
      {"off", 1, {false}},
      {"No", 0, {false}},
      {"0", 0, {false}},
      {"101", 3, {true, false, true}},  // leftmost = coil at the address
      {"1,0,1", 3, {true, false, true}},
      {" on , OFF,true ,0", 4, {true, false, true, false}},
      {"10", 2, {true, false}},
  };
  for (const auto& c : cases) {
    auto got = parseCoilValues(c.value, c.count);
    ASSERT_TRUE(got) << c.value << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.value;
  }
}

TEST(CoilValues, NameWhatIsWrong) {
  // The count picks the message. "101" with count 0 is tried as one word and fails, while with
  // count 3 it is three coils; an empty value fails differently for counts 0 and 2. In "1µ" the
  // error names the whole character, not one of its two UTF-8 bytes.
  const struct {
    std::string_view value;
    uint16_t count;
    std::string_view message;
  } cases[] = {
      {"101", 0, "invalid coil value \"101\" (expected 1/0, true/false, on/off)"},
      {"maybe", 1, "invalid coil value \"maybe\" (expected 1/0, true/false, on/off)"},
      {"", 0, "invalid coil value \"\" (expected 1/0, true/false, on/off)"},
      {"10", 3, "coil count mismatch: address requests 3 coils, value has 2 bits"},
      {"1,0", 3, "coil count mismatch: address requests 3 coils, value has 2 bits"},
      {"1021", 4, "invalid bit \"2\" in coil value (expected 0/1 or comma-separated bools)"},
      {"1µ", 2, "invalid bit \"µ\" in coil value (expected 0/1 or comma-separated bools)"},
      {"", 2, "empty coil value"},
      {"1,,0", 3, "invalid coil value \"\" (expected 1/0, true/false, on/off)"},
      {"1, Maybe", 2, "invalid coil value \"Maybe\" (expected 1/0, true/false, on/off)"},
  };
  for (const auto& c : cases) {
    auto got = parseCoilValues(c.value, c.count);
    ASSERT_FALSE(got) << c.value;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
}  // namespace korvane::modbus
