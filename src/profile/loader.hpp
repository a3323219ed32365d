#pragma once

// Loading profiles from JSON text, files and profile directories.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "profile/profile.hpp"

namespace korvane::profile {

// Decodes, validates and orders one profile; Name stays empty.
Result<Profile> LoadBytes(std::string_view data);

// LoadBytes of the file's contents, named after the file (stem of the path).
Result<Profile> LoadFile(const std::string& path);

struct LoadedProfiles {
  std::map<std::string, Profile> Profiles;       // by name
  std::map<std::string, korvane::Error> Failed;  // files that did not load, by name
  std::optional<korvane::Error> Err;             // every failure, aggregated
};

// Every "*.json" file of the directories; a name found in an earlier
// directory wins. A missing directory is skipped; unreadable directories and
// files that fail to load are all reported in Err, while the profiles that
// did load are still returned. A failed file does not claim its name.
LoadedProfiles LoadDirs(std::span<const std::string> dirs);

// The last element of `path` without its extension (from its last "." on).
std::string stem(std::string_view path);

}  // namespace korvane::profile
