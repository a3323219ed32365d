/*
 * Refuses a profile at its first fault and names the point or derived value at issue. validate
 * settles the schema, the device fields and the protocol before the points, because the protocol
 * decides how an address is parsed and whether a unit may be missing. Derived values come last and
 * may feed one another, so validateAllDerived keeps a map of known units that grows as each one
 * passes. Nothing is stored between calls.
 */
#include "profile/validate.hpp"

#include <set>
#include <vector>

#include "base/text.hpp"
#include "profile/matcher.hpp"
#include "proto/addr.hpp"

namespace korvane::profile {
namespace {

// Every pending name's inputs that have no unit yet, as name→input.
Error unresolved(const std::set<std::string>& pending, const std::map<std::string, Derived>& all,
                 const std::map<std::string, std::string>& units) {
  // Lists only the inputs that block progress: with a taking b and b taking a, the text is a→b,
  // b→a, and a misspelt input shows up the same way. The at() lookup holds because the caller
  // fills pending from the keys of this map.
  std::string list;
  for (const std::string& name : pending) {
    for (const std::string& in : all.at(name).Inputs) {
      if (units.contains(in)) continue;
      if (!list.empty()) list += ", ";
      list += name + "\u2192" + in;
    }
  }
  return errorf("derived: unresolved or cyclic inputs: {}", list);
}

// Checks derived values once all their inputs have units, so that every unit
// rule sees the units it needs; a pass that resolves nothing ends the search.
Result<> validateAllDerived(const Profile& p) {
  std::map<std::string, std::string> units;
  for (const auto& [key, point] : p.Points) units.emplace(key, point.Unit);
  std::set<std::string> pending;
  for (const auto& [name, d] : p.Derived) pending.insert(name);
  bool progress = true;
  // Each pass settles the names whose inputs are known. Say a takes b, and b takes a point: the
  // first pass skips a and settles b, the second settles a. The loop goes on only after a pass
  // that removed a name, so it ends even on a cycle.
  while (!pending.empty() && progress) {
    progress = false;
    for (auto it = pending.begin(); it != pending.end();) {
      const std::string& name = *it;
      // Tested before readiness. emplace does not replace an existing key, so a clashing name
      // would otherwise leave the point's unit in the map for later inputs.
      if (p.Points.contains(name)) {
        return fail(errorf("derived {}: name clashes with a point", quote(name)));
      }
      const Derived& d = p.Derived.at(name);
      bool ready = true;
      for (const std::string& in : d.Inputs) ready = ready && units.contains(in);
      if (!ready) {
        ++it;
        continue;
      }
      TRY(validateDerived(name, units, d));
      units.emplace(name, d.Unit);
      // name refers into the set's node, so the erase must follow its last use.
      it = pending.erase(it);
      progress = true;
    }
  }
  if (!pending.empty()) return fail(unresolved(pending, p.Derived, units));
  return {};
}

// Whether `text` parses in the address form of the profile's protocol.
Result<> checkAddr(std::string_view protocol, const std::string& text) {
  // An M-Bus address is a matcher, not part of the KIND/ADDR grammar, so it leaves before
  // ParseReadSpec; only the success of the parse counts.
  if (protocol == "mbus") {
    TRY(ParseMBusMatcher(text));
    return {};
  }
  const proto::ReadSpec spec = TRY(addr::ParseReadSpec(text));
  if ((protocol == "bacnet") != (spec.Kind == "bacnet")) {
    return fail(errorf("a {} address in a {} profile", spec.Kind, protocol));
  }
  return {};
}

}  // namespace

Result<> validate(const Profile& p) {
  if (p.Schema != kSchema) {
    return fail(errorf("schema {}: want {}", quote(p.Schema), quote(kSchema)));
  }
  if (p.Device.Manufacturer.empty() || p.Device.Model.empty()) {
    return fail(errorf("device.manufacturer and device.model are required"));
  }
  if (p.Device.Protocol != "modbus" && p.Device.Protocol != "mbus" &&
      p.Device.Protocol != "bacnet") {
    return fail(errorf("device.protocol {}: must be {}, {} or {}", quote(p.Device.Protocol),
                       quote("modbus"), quote("mbus"), quote("bacnet")));
  }
  if (p.Points.empty()) return fail(errorf("points: at least one point required"));
  for (const auto& [key, point] : p.Points) TRY(validatePoint(p.Device.Protocol, key, point));
  return validateAllDerived(p);
}

Result<> validatePoint(std::string_view protocol, const std::string& key, const Point& point) {
  if (point.Addr.empty()) return fail(errorf("point {}: addr is required", quote(key)));
  // A BACnet binary or multi-state object has states, not units.
  if (point.Unit.empty() && protocol != "bacnet") {
    return fail(errorf("point {}: unit is required", quote(key)));
  }
  // Held rather than passed up with TRY, so that the error can name the point and its address.
  Result<> parsed = checkAddr(protocol, point.Addr);
  if (!parsed) {
    return fail(wrapf(parsed.error(), "point {}: addr {}", quote(key), quote(point.Addr)));
  }
  return {};
}

Result<const Func*> derivedFunc(const std::string& name, const Derived& derived) {
  if (derived.Function.empty())
    return fail(errorf("derived {}: function is required", quote(name)));
  const Func* fn = LookupFunc(derived.Function);
  if (fn == nullptr) {
    return fail(errorf("derived {}: unknown function {}", quote(name), quote(derived.Function)));
  }
  int got = static_cast<int>(derived.Inputs.size());
  if (got < fn->MinArgs) {
    return fail(errorf("derived {}: function {} needs at least {} inputs, got {}", quote(name),
                       fn->Name, fn->MinArgs, got));
  }
  // A MaxArgs of 0 or less sets no upper bound.
  if (fn->MaxArgs > 0 && got > fn->MaxArgs) {
    return fail(errorf("derived {}: function {} accepts at most {} inputs, got {}", quote(name),
                       fn->Name, fn->MaxArgs, got));
  }
  return fn;
}

Result<> validateDerived(const std::string& name, const std::map<std::string, std::string>& units,
                         const Derived& derived) {
  const Func* fn = TRY(derivedFunc(name, derived));
  if (derived.Unit.empty()) return fail(errorf("derived {}: unit is required", quote(name)));
  std::vector<std::string> inputUnits;
  for (const std::string& in : derived.Inputs) {
    auto it = units.find(in);
    // validateAllDerived calls only once the inputs are known; this test serves callers that bring
    // their own map.
    if (it == units.end()) {
      return fail(errorf("derived {}: input {} is neither a point nor a prior derived", quote(name),
                         quote(in)));
    }
    inputUnits.push_back(it->second);
  }
  // A function without CheckUnits accepts any non-empty unit. The units handed over follow the
  // order of Inputs.
  if (fn->CheckUnits) {
    Result<> ok = fn->CheckUnits(derived.Unit, inputUnits);
    if (!ok) return fail(wrapf(ok.error(), "derived {}", quote(name)));
  }
  return {};
}

}  // namespace korvane::profile
