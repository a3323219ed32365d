/*
 * Holds the functions a derived value may name, each a Func that pairs argument bounds and
 * arithmetic with an optional unit rule. Small builders wrap plain operations into Eval and
 * CheckUnits closures, buildTable lists them, and LookupFunc builds the table on its first call
 * and then hands out pointers into it. Eval indexes its inputs without looking at their count, so
 * a caller must compare that with MinArgs and MaxArgs first. The unit rules guard their own
 * indexing.
 */
#include "profile/funcs.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "base/text.hpp"

namespace korvane::profile {
namespace {

constexpr double kSqrt3 = 1.7320508075688772;

using EvalFn = decltype(Func::Eval);
using UnitFn = decltype(Func::CheckUnits);

// Value builders. Bounds are checked before Eval runs, so indexing is safe.
EvalFn fixed1(double (*op)(double)) {
  return [op](std::span<const double> x) -> Result<double> { return op(x[0]); };
}

EvalFn fixed2(double (*op)(double, double)) {
  return [op](std::span<const double> x) -> Result<double> { return op(x[0], x[1]); };
}

// A binary operation folded left to right, starting from x1.
EvalFn variadic(double (*op)(double, double)) {
  return [op](std::span<const double> x) -> Result<double> {
    // Seeding with the first input instead of 0 lets one fold serve add, min and max: for min over
    // 3, 1, 2 the accumulator goes 3, 1, 1.
    double acc = x[0];
    for (double v : x.subspan(1)) acc = op(acc, v);
    return acc;
  };
}

// Unit-rule builders; the function's name heads every message.
UnitFn sameUnitInputs(std::string name) {
  // Units are compared as exact text with no conversion, so "kW" does not match "W". The first
  // mismatch is reported, with its position counted from 0.
  return [name = std::move(name)](std::string_view declared,
                                  std::span<const std::string> inputs) -> Result<> {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i] != declared) {
        return fail(errorf("{}: input {} unit {} does not match declared output unit {}", name, i,
                           quote(inputs[i]), quote(declared)));
      }
    }
    return {};
  };
}

// Looks at the first input only, which is enough for a function of one argument such as abs.
UnitFn passThroughUnit(std::string name) {
  return [name = std::move(name)](std::string_view declared,
                                  std::span<const std::string> inputs) -> Result<> {
    if (inputs.empty() || inputs[0] != declared) {
      return fail(errorf("{}: input unit {} does not match declared output unit {}", name,
                         quote(inputs.empty() ? "" : inputs[0]), quote(declared)));
    }
    return {};
  };
}

UnitFn fixedUnitConversion(std::string name, std::string from, std::string to) {
  // The strings are moved into the closure because it lives on in the table long after this
  // builder's parameters are gone.
  return [name = std::move(name), from = std::move(from), to = std::move(to)](
             std::string_view declared, std::span<const std::string> inputs) -> Result<> {
    // Avoids reading inputs[0] of an empty span; a missing input is then reported like a wrong
    // unit.
    std::string_view in = inputs.empty() ? "" : std::string_view(inputs[0]);
    if (in != from) {
      return fail(errorf("{}: expected input unit {}, got {}", name, quote(from), quote(in)));
    }
    if (declared != to) {
      return fail(
          errorf("{}: expected declared output unit {}, got {}", name, quote(to), quote(declared)));
    }
    return {};
  };
}

// An empty listed unit accepts any input unit at that position.
UnitFn fixedInputsAndOutput(std::string name, std::vector<std::string> ins, std::string out) {
  return [name = std::move(name), ins = std::move(ins), out = std::move(out)](
             std::string_view declared, std::span<const std::string> inputs) -> Result<> {
    // The count must be compared first, as the loop below indexes inputs by the positions of ins.
    if (inputs.size() != ins.size()) {
      return fail(errorf("{}: expected {} inputs, got {}", name, ins.size(), inputs.size()));
    }
    for (size_t i = 0; i < ins.size(); ++i) {
      if (!ins[i].empty() && inputs[i] != ins[i]) {
        return fail(errorf("{}: input {} expected unit {}, got {}", name, i, quote(ins[i]),
                           quote(inputs[i])));
      }
    }
    if (declared != out) {
      return fail(errorf("{}: expected declared output unit {}, got {}", name, quote(out),
                         quote(declared)));
    }
    return {};
  };
}

Result<double> divide(std::span<const double> x) {
  // Unchecked, the division would yield an infinity or a NaN as if it were a reading; the error
  // gives the sample a reason instead.
  if (x[1] == 0) return fail(errorf("div: division by zero"));  // both signs of zero
  return x[0] / x[1];
}

Result<double> squareRoot(std::span<const double> x) {
  // A NaN is not less than 0, so it passes this test and comes out as NaN.
  if (x[0] < 0) return fail(errorf("sqrt: negative input {}", formatG(x[0])));
  return std::sqrt(x[0]);
}

// Squares, averages, then takes the root: 3 and 4 give 25, then 12.5, then about 3.54. The table
// asks for at least two inputs, so the divisor is not 0.
Result<double> rms(std::span<const double> x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// Takes voltage, then current, in the order its unit rule demands: 400 V and 10 A give about 6928
// VA.
Result<double> apparentPower3ph(std::span<const double> x) {
  return (x[0] * kSqrt3) * x[1];
}

// The third input is a plain factor whose unit is not checked: 400 V, 10 A and 0.9 give about 6235
// W. The parentheses fix the order of the products, since regrouping can change the last bits of a
// floating-point result.
Result<double> activePower3ph(std::span<const double> x) {
  return ((kSqrt3 * x[0]) * x[1]) * x[2];
}

// Named functions give the operators an address, which fixed2 and variadic take as op.
double plus(double a, double b) {
  return a + b;
}
double minus(double a, double b) {
  return a - b;
}
double times(double a, double b) {
  return a * b;
}
double absolute(double a) {
  return std::fabs(a);
}
double power(double a, double b) {
  return std::pow(a, b);
}
double celsiusToFahrenheit(double c) {
  // Works from left to right in floating point: 100 becomes 900, 180, then 212. Written as 9 / 5
  // first, the factor would be the integer 1.
  return c * 9 / 5 + 32;
}
double fahrenheitToCelsius(double f) {
  // The inverse in the same style: 212 becomes 180, 900, then 100.
  return (f - 32) * 5 / 9;
}

// Each row gives name, MinArgs, MaxArgs, Eval and CheckUnits; {} in the last place leaves the unit
// rule empty. The std::less<> comparator lets LookupFunc search by string_view without building a
// string.
std::map<std::string, Func, std::less<>> buildTable() {
  const std::vector<Func> funcs = {
      {"add", 2, 0, variadic(plus), sameUnitInputs("add")},
      {"sub", 2, 2, fixed2(minus), sameUnitInputs("sub")},
      {"mul", 2, 2, fixed2(times), {}},
      {"div", 2, 2, divide, {}},
      {"abs", 1, 1, fixed1(absolute), passThroughUnit("abs")},
      {"min", 2, 0, variadic(floatMin), sameUnitInputs("min")},
      {"max", 2, 0, variadic(floatMax), sameUnitInputs("max")},
      {"sqrt", 1, 1, squareRoot, {}},
      {"pow", 2, 2, fixed2(power), {}},
      {"c_to_f", 1, 1, fixed1(celsiusToFahrenheit), fixedUnitConversion("c_to_f", "°C", "°F")},
      {"f_to_c", 1, 1, fixed1(fahrenheitToCelsius), fixedUnitConversion("f_to_c", "°F", "°C")},
      {"rms", 2, 0, rms, sameUnitInputs("rms")},
      {"apparent_power_3ph", 2, 2, apparentPower3ph,
       fixedInputsAndOutput("apparent_power_3ph", {"V", "A"}, "VA")},
      {"active_power_3ph", 3, 3, activePower3ph,
       fixedInputsAndOutput("active_power_3ph", {"V", "A", ""}, "W")},
  };
  std::map<std::string, Func, std::less<>> table;
  for (const Func& f : funcs) table.emplace(f.Name, f);
  return table;
}

}  // namespace

// The order of the tests matters. -Inf is tested before NaN so that it wins, and NaN before the
// comparison, which is false for a NaN and would return b. Zeros need signbit because -0 and +0
// compare equal.
double floatMin(double a, double b) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (a == -inf || b == -inf) return -inf;
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (a == 0 && b == 0) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

// Mirrors floatMin, so for two zeros the one without the sign bit is chosen: -0 and +0 give +0.
double floatMax(double a, double b) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (a == inf || b == inf) return inf;
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (a == 0 && b == 0) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

const Func* LookupFunc(std::string_view name) {
  // Built once, even when several threads call at the same time, and not changed afterwards, so
  // returned pointers stay valid while the program runs.
  static const auto table = buildTable();
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace korvane::profile
