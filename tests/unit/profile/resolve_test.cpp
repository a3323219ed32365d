/*
 * Checks how a profile turns measured numbers into samples: points are scaled first, then derived
 * values are computed from them in the order held by DerivedOrder. The tests start from the JSON
 * profile in chained(), or build one by hand where loading would refuse it, and call Resolve with
 * a map of readings. For most checks resolve() flattens the samples through show() into strings,
 * so one comparison covers keys, values, units, error texts and their order. Where the NaN result,
 * the zero value or the cause of an error matters, the samples are read directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "profile/loader.hpp"
#include "profile/profile.hpp"

namespace korvane::profile {
namespace {

// What a sample says, in one comparable text: "key=value unit" or "key! error".
std::string show(const Sample& s) {
  // A failed sample is expected to carry the value 0. Anything else, NaN included because it never
  // equals 0, adds a suffix that no expected string has, so the comparisons below check this too.
  if (s.Err) return s.Key + "! " + s.Err->message() + (s.Value == 0 ? "" : " (value not 0)");
  return fmt::format("{}={} {}", s.Key, s.Value, s.Unit);
}

// Keeps the order in which Resolve returns the samples, so the expected lists also fix that order:
// points first, then derived values.
std::vector<std::string> resolve(const Profile& p, const std::map<std::string, double>& measured) {
  std::vector<std::string> out;
  for (const Sample& s : p.Resolve(measured)) out.push_back(show(s));
  return out;
}

// Points a (scaled by 0.01), b (scale 0) and c; derived values chained from
// them, including a division that fails and values depending on it.
Profile chained() {
  // Point "b" states a scale of 0 and "c" leaves it out. The tests expect both to come through
  // unscaled, so 0 means no scaling rather than a product of zero.
  auto p = LoadBytes(R"({
    "schema": "korvane.profile/v1",
    "device": {"manufacturer": "Test", "model": "Chain", "protocol": "mbus"},
    "points": {
      "a": {"addr": "mbus/dif:04/vif:13", "unit": "m³", "scale": 0.01},
      "b": {"addr": "mbus/dif:04/vif:14", "unit": "m³", "scale": 0},
      "c": {"addr": "mbus/dif:04/vif:15", "unit": "m³"}
    },
    "derived": {
      "sum": {"function": "add", "inputs": ["a", "b"], "unit": "m³"},
      "ratio": {"function": "div", "inputs": ["sum", "c"], "unit": "1"},
      "ratio_sq": {"function": "mul", "inputs": ["ratio", "ratio"], "unit": "1"},
      "root": {"function": "sqrt", "inputs": ["ratio_sq"], "unit": "1"},
      "diff": {"function": "sub", "inputs": ["b", "a"], "unit": "m³"}
    }
  })");
  EXPECT_TRUE(p) << p.error().message();
  return *p;
}

TEST(Resolve, ScalesPointsThenComputesDerivedInOrder) {
  Profile p = chained();
  // "diff" and "sum" need points alone and come in key order. "ratio" has to wait for "sum",
  // "ratio_sq" for "ratio" and "root" for "ratio_sq".
  EXPECT_EQ(p.DerivedOrder, (std::vector<std::string>{"diff", "sum", "ratio", "ratio_sq", "root"}));
  // The expected texts are formatted from the same double arithmetic as the results, so rounding
  // in the last digits cannot make them differ. Here the ratio is (123.45 + 200) / 4, about 80.86.
  const double a = 12345 * 0.01;  // the floating product, 123.45
  const double ratio = (a + 200) / 4;
  // The reading "ignored" matches no point and must leave no trace in the result.
  EXPECT_EQ(resolve(p, {{"a", 12345}, {"b", 200}, {"c", 4}, {"ignored", 1}}),
            (std::vector<std::string>{
                fmt::format("a={} m³", a),
                "b=200 m³",
                "c=4 m³",
                fmt::format("diff={} m³", 200 - a),
                fmt::format("sum={} m³", a + 200),
                fmt::format("ratio={} 1", ratio),
                fmt::format("ratio_sq={} 1", ratio * ratio),
                fmt::format("root={} 1", std::sqrt(ratio * ratio)),
            }));
}

// With a = 100 * 0.01 = 1 and b = 3, "sum" is 4 and "diff" is 2. The divisor -0.0 compares equal
// to zero, so it must fail like 0 does, although it prints as "-0". "ratio_sq" takes "ratio" twice
// but reports the failure once.
TEST(Resolve, FailuresTravelDownTheChainOnly) {
  Profile p = chained();
  // A division by zero fails "ratio" and everything built on it; "diff" still computes.
  EXPECT_EQ(resolve(p, {{"a", 100}, {"b", 3}, {"c", -0.0}}),
            (std::vector<std::string>{
                "a=1 m³",
                "b=3 m³",
                "c=-0 m³",
                "diff=2 m³",
                "sum=4 m³",
                "ratio! div: division by zero",
                "ratio_sq! input \"ratio\" failed: div: division by zero",
                "root! input \"ratio_sq\" failed: input \"ratio\" failed: div: division by zero",
            }));
  // A point not measured fails its users, each adding one layer.
  EXPECT_EQ(resolve(p, {{"b", 3}, {"c", 1}}),
            (std::vector<std::string>{
                "a! point \"a\": not measured",
                "b=3 m³",
                "c=1 m³",
                "diff! input \"a\" failed: point \"a\": not measured",
                "sum! input \"a\" failed: point \"a\": not measured",
                "ratio! input \"sum\" failed: input \"a\" failed: point \"a\": not measured",
                ("ratio_sq! input \"ratio\" failed: input \"sum\" failed: input \"a\" failed: "
                 "point \"a\": not measured"),
                ("root! input \"ratio_sq\" failed: input \"ratio\" failed: input \"sum\" failed: "
                 "input \"a\" failed: point \"a\": not measured"),
            }));
}

TEST(Resolve, NothingMeasuredFailsEverySample) {
  Profile p = chained();
  std::vector<Sample> samples = p.Resolve({});
  // Three points and five derived values make eight samples. This must stop the test on failure,
  // because fixed indexes are read further down.
  ASSERT_EQ(samples.size(), 8u);
  for (const Sample& s : samples) {
    ASSERT_TRUE(s.Err) << s.Key;
    EXPECT_EQ(s.Value, 0) << s.Key;
  }
  EXPECT_EQ(samples[0].Unit, "m³");
  // Index 4 follows a, b, c and "diff". Both inputs of "sum" failed, and the message names the
  // first one, "a".
  EXPECT_EQ(samples[4].Key, "sum");
  EXPECT_EQ(samples[4].Unit, "m³");
  EXPECT_EQ(samples[4].Err->message(), "input \"a\" failed: point \"a\": not measured");
  // The failed input's error stays reachable as the cause.
  ASSERT_NE(samples[4].Err->cause(), nullptr);
  EXPECT_EQ(samples[4].Err->cause()->message(), "point \"a\": not measured");
}

TEST(Resolve, NaNScaleAndValuesPassThrough) {
  Profile p = chained();
  // The scale is set after loading because JSON has no literal for NaN.
  p.Points["c"].Scale = std::numeric_limits<double>::quiet_NaN();
  std::vector<Sample> samples = p.Resolve({{"a", 1}, {"b", std::nan("")}, {"c", 2}});
  EXPECT_TRUE(std::isnan(samples[1].Value));  // b as measured
  EXPECT_TRUE(std::isnan(samples[2].Value));  // c times a NaN scale
  // NaN is a value like any other here and does not turn the sample into an error.
  EXPECT_FALSE(samples[2].Err);
}

// A profile that skipped LoadBytes must not crash resolution.
TEST(Resolve, UnvalidatedProfileGivesSampleErrors) {
  Profile p;
  p.Points["x"] = {"mbus/dif:04/vif:13", "V", 0, "", ""};
  p.Derived["short"] = {"sub", {"x"}, "V", "", ""};
  p.Derived["odd"] = {"frobnicate", {"x"}, "V", "", ""};
  p.Derived["dangling"] = {"abs", {"nowhere"}, "V", "", ""};
  // The order is filled in by hand, as no loader has computed it. "not_derived" has no entry in
  // Derived and is expected to be skipped without a sample.
  p.DerivedOrder = {"short", "odd", "dangling", "not_derived"};
  EXPECT_EQ(resolve(p, {{"x", 1}}),
            (std::vector<std::string>{
                "x=1 V",
                "short! derived \"short\": function sub needs at least 2 inputs, got 1",
                "odd! derived \"odd\": unknown function \"frobnicate\"",
                "dangling! input \"nowhere\" unresolved",
            }));
}

}  // namespace
}  // namespace korvane::profile
