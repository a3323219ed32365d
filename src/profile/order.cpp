/*
 * Orders derived values so that inputs come first. topoSort counts only inputs that are themselves
 * derived, takes the smallest ready name, and strikes it from the names that use it. Names left
 * waiting at the end reveal a cycle.
 */
#include "profile/order.hpp"

#include <algorithm>
#include <set>

namespace korvane::profile {

void insertSorted(std::vector<std::string>& list, const std::string& name) {
  list.insert(std::lower_bound(list.begin(), list.end(), name), name);
}

// Kahn's algorithm, always taking the smallest ready name.
Result<std::vector<std::string>> topoSort(const std::map<std::string, Derived>& derived) {
  std::map<std::string, std::set<std::string>> deps;  // name → derived inputs not yet ordered
  std::map<std::string, std::vector<std::string>> users;
  std::vector<std::string> ready;
  for (const auto& [name, d] : derived) {
    std::set<std::string>& mine = deps[name];
    for (const std::string& in : d.Inputs) {
      // An input listed twice registers its user once, so the user cannot become ready twice.
      if (derived.contains(in) && mine.insert(in).second) users[in].push_back(name);
    }
    if (mine.empty()) ready.push_back(name);  // the map yields names in ascending order
  }
  std::vector<std::string> order;
  while (!ready.empty()) {
    std::string next = ready.front();
    ready.erase(ready.begin());
    order.push_back(next);
    for (const std::string& user : users[next]) {
      std::set<std::string>& left = deps[user];
      left.erase(next);
      if (left.empty()) insertSorted(ready, user);
    }
  }
  if (order.size() == derived.size()) return order;
  std::string stuck;
  // Names that merely depend on a cycle are listed too: if a and b need each other and c needs a,
  // the message names a, b, c.
  for (const auto& [name, left] : deps) {
    if (left.empty()) continue;
    if (!stuck.empty()) stuck += ", ";
    stuck += name;
  }
  return fail(errorf("derived: cycle among {}", stuck));
}

}  // namespace korvane::profile
