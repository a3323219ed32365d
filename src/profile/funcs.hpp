#pragma once

// The fixed table of functions a profile's derived values may use, with
// their input bounds, arithmetic and unit rules.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvane::profile {

struct Func {
  std::string Name;
  int MinArgs = 0;
  int MaxArgs = 0;  // 0: no upper bound
  // Inputs in the derived value's input order; the count is within bounds.
  std::function<Result<double>(std::span<const double>)> Eval;
  // The declared unit and the inputs' units in input order; empty when any
  // units are accepted.
  std::function<Result<>(std::string_view, std::span<const std::string>)> CheckUnits;
};

// The entry named `name` (exact, case-sensitive), or nullptr.
const Func* LookupFunc(std::string_view name);

// The floating minimum and maximum: -Inf (+Inf) wins even beside a NaN,
// otherwise NaN wins, and -0 counts as smaller than +0.
double floatMin(double a, double b);
double floatMax(double a, double b);

}  // namespace korvane::profile
