#pragma once

// The order in which derived values are computed.

#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "profile/profile.hpp"

namespace korvane::profile {

// Every derived name once, each after the derived values it takes as inputs:
// of all such orders the smallest in byte-wise comparison. A cycle is an error.
Result<std::vector<std::string>> topoSort(const std::map<std::string, Derived>& derived);

// Inserts `name` into the ascending `list`, before any equal element.
void insertSorted(std::vector<std::string>& list, const std::string& name);

}  // namespace korvane::profile
