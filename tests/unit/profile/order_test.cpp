/*
 * Checks the order in which derived values are computed. topoSort takes the graph of names and
 * inputs, places each name after the derived values it needs, and among names that are ready picks
 * the smallest by bytes; insertSorted is the ordered insertion tested on its own.
 */
#include "profile/order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::profile {
namespace {

using Names = std::vector<std::string>;

// Derived values by name with their inputs; the other fields do not matter here.
std::map<std::string, Derived> graph(const std::map<std::string, Names>& inputs) {
  std::map<std::string, Derived> out;
  for (const auto& [name, in] : inputs) out[name] = Derived{"add", in, "u", "", ""};
  return out;
}

TEST(TopoSort, SmallestOrderWithInputsFirst) {
  struct Case {
    std::string what;
    std::map<std::string, Names> inputs;
    Names want;
  };
  // An input that is not itself a key, such as "p", counts as already available. In the case
  // wanting m, z, a, both m and z are ready at the start and m is smaller; a has to wait for z. A
  // doubled input must not leave its user waiting for a second release.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"independent names sort",
       {{"flow_temp_f", {"flow_temp"}}, {"delta_t", {"a", "b"}}},
       {"delta_t", "flow_temp_f"}},
      {"a dependent may precede a later unrelated name",
       {{"a", {"p"}}, {"b", {"a"}}, {"c", {"p"}}},
       {"a", "b", "c"}},
      {"inputs first even when they sort last",
       {{"a", {"z"}}, {"z", {"p"}}, {"m", {"p"}}},
       {"m", "z", "a"}},
      {"duplicate input counts once", {{"x", {"y", "y"}}, {"y", {"p"}}}, {"y", "x"}},
      {"diamond",
       {{"d", {"b", "c"}}, {"b", {"a"}}, {"c", {"a"}}, {"a", {"p"}}},
       {"a", "b", "c", "d"}},
      {"byte-wise, upper case first",
       {{"b", {"p"}}, {"B", {"p"}}, {"\xc3\xa9", {"p"}}},
       {"B", "b", "\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    auto got = topoSort(graph(c.inputs));
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(TopoSort, CycleNamesEveryNameStillWaiting) {
  struct Case {
    std::map<std::string, Names> inputs;
    std::string want;
  };
  // Names that merely depend on a cycle are listed with it: c is not part of the loop between a
  // and b but waits for a. The value d needs only x, which is no derived name, so it is left out.
  const std::vector<Case> cases = {
      {{{"p", {"p"}}}, "derived: cycle among p"},
      {{{"b", {"a"}}, {"a", {"b"}}, {"c", {"a"}}, {"d", {"x"}}}, "derived: cycle among a, b, c"},
  };
  for (const Case& c : cases) {
    auto got = topoSort(graph(c.inputs));
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(TopoSort, InsertSortedKeepsAscendingOrder) {
  Names list;
  // The second "m" must be kept, not merged with the first.
  for (const char* n : {"m", "a", "z", "m", "b"}) insertSorted(list, n);
  EXPECT_EQ(list, (Names{"a", "b", "m", "m", "z"}));
}

}  // namespace
}  // namespace korvane::profile
