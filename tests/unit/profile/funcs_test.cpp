/*
 * Pins down the functions a profile can use for derived values: their argument bounds, results,
 * failures and unit rules. The value tests go through eval, which looks a function up by name and
 * runs it, and expectSame, which compares without a tolerance. The unit tests call CheckUnits
 * directly, without running the function. Messages are compared in full, so their wording is part
 * of what is tested.
 */
#include "profile/funcs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvane::profile {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An unknown name becomes an error instead of a null dereference. The argument count is not
// checked here, so a case must keep within the bounds listed in the table test.
Result<double> eval(const std::string& name, std::vector<double> args) {
  const Func* fn = LookupFunc(name);
  if (fn == nullptr) return fail(errorf("no function {}", name));
  return fn->Eval(args);
}

// Same value, bit for bit where it matters: NaN equals NaN, -0 differs from +0.
void expectSame(double got, double want, const std::string& what) {
  // NaN is unequal to itself, so an equality check would fail even on the right answer.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
  } else {
    EXPECT_EQ(got, want) << what;
    // Equality treats 0.0 and -0.0 as the same, so the sign needs its own check.
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << what << " sign";
  }
}

TEST(Funcs, TableHoldsExactlyTheFourteenFunctionsWithTheirBounds) {
  struct Bounds {
    std::string name;
    int min, max;
  };
  // A maximum of 0 means no upper limit: add has bounds 2 and 0 and is called with three arguments
  // in the tests below.
  const std::vector<Bounds> table = {
      {"add", 2, 0},
      {"sub", 2, 2},
      {"mul", 2, 2},
      {"div", 2, 2},
      {"abs", 1, 1},
      {"min", 2, 0},
      {"max", 2, 0},
      {"sqrt", 1, 1},
      {"pow", 2, 2},
      {"c_to_f", 1, 1},
      {"f_to_c", 1, 1},
      {"rms", 2, 0},
      {"apparent_power_3ph", 2, 2},
      {"active_power_3ph", 3, 3},
  };
  for (const Bounds& b : table) {
    const Func* fn = LookupFunc(b.name);
    ASSERT_NE(fn, nullptr) << b.name;
    EXPECT_EQ(fn->Name, b.name);
    EXPECT_EQ(fn->MinArgs, b.min) << b.name;
    EXPECT_EQ(fn->MaxArgs, b.max) << b.name;
  }
  // Names match exactly, letter case included.
  for (const char* unknown : {"Add", "ADD", "avg", "", "sum"}) {
    EXPECT_EQ(LookupFunc(unknown), nullptr) << unknown;
  }
}

TEST(Funcs, Values) {
  struct Case {
    std::string name;
    std::vector<double> args;
    double want;
  };
  // Some expected values are written as expressions because the order of operations changes the
  // last bits: (0.1 + 0.2) + 0.3 gives 0.6000000000000001, while 0.1 + (0.2 + 0.3) gives 0.6.
  // Regrouping a formula in the implementation can therefore break a case. For rms, 3 and 4 give
  // the square root of (9 + 16) / 2 = 12.5, about 3.5355. The factor 1.7320508075688772 is the
  // square root of 3.
  const std::vector<Case> cases = {
      {"add", {1, 2, 3}, 6},
      {"add", {0.1, 0.2, 0.3}, (0.1 + 0.2) + 0.3},  // left to right
      {"sub", {10, 4}, 6},
      {"mul", {2.5, 4}, 10},
      {"div", {1, 4}, 0.25},
      {"div", {1, kNaN}, kNaN},  // a NaN divisor divides
      {"div", {-1, kInf}, -0.0},
      {"abs", {-3.5}, 3.5},
      {"abs", {-0.0}, 0.0},
      {"sqrt", {16}, 4},
      {"sqrt", {kNaN}, kNaN},
      {"sqrt", {-0.0}, -0.0},
      {"pow", {2, 10}, 1024},
      {"pow", {9, 0.5}, 3},
      {"pow", {kNaN, 0}, 1},
      {"c_to_f", {100}, 212},
      {"c_to_f", {-40}, -40},
      {"c_to_f", {21.3}, 21.3 * 9 / 5 + 32},
      {"f_to_c", {212}, 100},
      {"f_to_c", {98.6}, (98.6 - 32) * 5 / 9},
      {"rms", {3, 4}, 3.5355339059327378},
      {"apparent_power_3ph", {400, 10}, 6928.203230275509},
      {"apparent_power_3ph", {230.1, 7.3}, (230.1 * 1.7320508075688772) * 7.3},
      {"active_power_3ph", {230.1, 7.3, 0.93}, ((1.7320508075688772 * 230.1) * 7.3) * 0.93},
  };
  for (const Case& c : cases) {
    // The label shows the first argument, so a case needs at least one.
    std::string what = c.name + "(" + std::to_string(c.args[0]) + ", ...)";
    Result<double> got = eval(c.name, c.args);
    ASSERT_TRUE(got) << what << ": " << got.error().message();
    expectSame(*got, c.want, what);
  }
}

TEST(Funcs, MinAndMaxSpecialCases) {
  struct Case {
    std::vector<double> args;
    double min, max;
  };
  // An infinity on the winning side is decided before NaN: with NaN and -Inf the minimum is -Inf,
  // but the maximum is NaN. Both argument orders are listed, so a result that depends on which
  // comes first is caught. The zeros need care as well, since 0.0 < -0.0 is false both ways round
  // and a plain comparison would keep whichever came first.
  const std::vector<Case> cases = {
      {{3, 1, 2}, 1, 3},
      {{kNaN, 1}, kNaN, kNaN},
      {{1, kNaN, 2}, kNaN, kNaN},
      {{kNaN, -kInf}, -kInf, kNaN},  // -Inf wins the minimum even beside a NaN
      {{-kInf, kNaN}, -kInf, kNaN},
      {{kNaN, kInf}, kNaN, kInf},  // +Inf wins the maximum even beside a NaN
      {{kInf, kNaN, 1}, kNaN, kInf},
      {{0.0, -0.0}, -0.0, 0.0},
      {{-0.0, 0.0}, -0.0, 0.0},
      {{-0.0, -0.0}, -0.0, -0.0},
      {{-kInf, kInf}, -kInf, kInf},
  };
  for (const Case& c : cases) {
    std::string what = "args starting " + std::to_string(c.args[0]);
    expectSame(*eval("min", c.args), c.min, "min " + what);
    expectSame(*eval("max", c.args), c.max, "max " + what);
  }
}

TEST(Funcs, EvalFailures) {
  struct Case {
    std::string name;
    std::vector<double> args;
    std::string want;
  };
  // Negative zero equals zero, so it is refused as a divisor, and 0 / 0 is an error rather than
  // NaN. A NaN divisor and the square root of -0.0 are accepted in the value test.
  const std::vector<Case> cases = {
      {"div", {1, 0}, "div: division by zero"},
      {"div", {0, 0}, "div: division by zero"},
      {"div", {1, -0.0}, "div: division by zero"},
      {"sqrt", {-4}, "sqrt: negative input -4"},
      {"sqrt", {-0.25}, "sqrt: negative input -0.25"},
      {"sqrt", {-kInf}, "sqrt: negative input -Inf"},
  };
  for (const Case& c : cases) {
    Result<double> got = eval(c.name, c.args);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(Funcs, UnitRules) {
  struct Case {
    std::string name;
    std::string declared;
    std::vector<std::string> inputs;
    std::string want;  // empty: accepted
  };
  // Units are compared as exact text, without scaling or case folding: Wh does not match kWh, nor
  // v match V. Inputs are numbered from 0 and the first mismatch is reported, so kWh, Wh, MWh
  // against kWh names input 1 and not input 2. The fixed rules also check the number of inputs
  // themselves, and leave the third input of active_power_3ph free.
  const std::vector<Case> cases = {
      // same unit
      {"add", "kWh", {"kWh", "kWh", "kWh"}, ""},
      {"add",
       "kWh",
       {"kWh", "Wh", "MWh"},
       "add: input 1 unit \"Wh\" does not match declared output unit \"kWh\""},
      {"sub",
       "°C",
       {"°C", "K"},
       "sub: input 1 unit \"K\" does not match declared output unit \"°C\""},
      {"min", "V", {"v", "V"}, "min: input 0 unit \"v\" does not match declared output unit \"V\""},
      {"max", "V", {"V", "V"}, ""},
      {"rms",
       "A",
       {"A", "A", "mA"},
       "rms: input 2 unit \"mA\" does not match declared output unit \"A\""},
      // pass-through
      {"abs", "kW", {"kW"}, ""},
      {"abs", "W", {"kW"}, "abs: input unit \"kW\" does not match declared output unit \"W\""},
      // conversion
      {"c_to_f", "°F", {"°C"}, ""},
      {"c_to_f", "°F", {"C"}, "c_to_f: expected input unit \"°C\", got \"C\""},
      {"c_to_f", "F", {"°C"}, "c_to_f: expected declared output unit \"°F\", got \"F\""},
      {"f_to_c", "°C", {"°F"}, ""},
      {"f_to_c", "°C", {"°C"}, "f_to_c: expected input unit \"°F\", got \"°C\""},
      // fixed
      {"apparent_power_3ph", "VA", {"V", "A"}, ""},
      {"apparent_power_3ph",
       "VA",
       {"A", "V"},
       "apparent_power_3ph: input 0 expected unit \"V\", got \"A\""},
      {"apparent_power_3ph",
       "kVA",
       {"V", "A"},
       "apparent_power_3ph: expected declared output unit \"VA\", got \"kVA\""},
      {"apparent_power_3ph", "VA", {"V"}, "apparent_power_3ph: expected 2 inputs, got 1"},
      {"active_power_3ph", "W", {"V", "A", ""}, ""},  // any power-factor unit
      {"active_power_3ph", "W", {"V", "A", "cos φ"}, ""},
      {"active_power_3ph",
       "W",
       {"V", "mA", ""},
       "active_power_3ph: input 1 expected unit \"A\", got \"mA\""},
      {"active_power_3ph",
       "kW",
       {"V", "A", ""},
       "active_power_3ph: expected declared output unit \"W\", got \"kW\""},
  };
  for (const Case& c : cases) {
    const Func* fn = LookupFunc(c.name);
    ASSERT_NE(fn, nullptr);
    // CheckUnits is empty for some functions, so it is tested before the call.
    ASSERT_TRUE(fn->CheckUnits) << c.name;
    Result<> got = fn->CheckUnits(c.declared, c.inputs);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.want;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
  // An empty CheckUnits is how a function says it has no unit rule. Code that calls it has to
  // handle that case.
  for (const char* none : {"mul", "div", "sqrt", "pow"}) {
    EXPECT_FALSE(LookupFunc(none)->CheckUnits) << none << " accepts any units";
  }
}

}  // namespace
}  // namespace korvane::profile
