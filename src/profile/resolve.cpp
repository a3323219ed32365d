#include <vector>

#include "base/text.hpp"
#include "profile/profile.hpp"
#include "profile/validate.hpp"

namespace korvane::profile {
namespace {

// The values of a derived value's inputs in input order, or why they are not
// all there: a failed input passes its failure on, one layer per step.
Result<std::vector<double>> collectInputs(const Derived& d,
                                          const std::map<std::string, double>& values,
                                          const std::map<std::string, Error>& failures) {
  std::vector<double> args;
  for (const std::string& in : d.Inputs) {
    if (auto f = failures.find(in); f != failures.end()) {
      return fail(wrapf(f->second, "input {} failed", quote(in)));
    }
    auto v = values.find(in);
    if (v == values.end()) return fail(errorf("input {} unresolved", quote(in)));
    args.push_back(v->second);
  }
  return args;
}

// A profile built by hand may have skipped validation, so the function and
// the input count are checked again rather than trusted.
Result<double> evalDerived(const std::string& name, const Derived& d,
                           const std::map<std::string, double>& values,
                           const std::map<std::string, Error>& failures) {
  const Func* fn = TRY(derivedFunc(name, d));
  std::vector<double> args = TRY(collectInputs(d, values, failures));
  return fn->Eval(args);
}

}  // namespace

std::vector<Sample> Profile::Resolve(const std::map<std::string, double>& measured) const {
  std::map<std::string, double> values;
  std::map<std::string, Error> failures;
  std::vector<Sample> samples;
  for (const auto& [key, point] : Points) {
    auto m = measured.find(key);
    if (m == measured.end()) {
      Error err = errorf("point {}: not measured", quote(key));
      failures.insert_or_assign(key, err);
      samples.push_back({key, 0, point.Unit, err});
      continue;
    }
    double v = point.Scale != 0 ? m->second * point.Scale : m->second;  // a NaN scale applies
    values.insert_or_assign(key, v);
    samples.push_back({key, v, point.Unit, std::nullopt});
  }
  for (const std::string& name : DerivedOrder) {
    auto d = Derived.find(name);
    if (d == Derived.end()) continue;  // not a derived value of this profile
    Result<double> v = evalDerived(name, d->second, values, failures);
    if (!v) {
      failures.insert_or_assign(name, v.error());
      samples.push_back({name, 0, d->second.Unit, v.error()});
      continue;
    }
    values.insert_or_assign(name, *v);
    samples.push_back({name, *v, d->second.Unit, std::nullopt});
  }
  return samples;
}

}  // namespace korvane::profile
