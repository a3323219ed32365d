#pragma once

// File-system reads whose errors name the path:
// "open /etc/korvane/x.json: no such file or directory".

#include <string>
#include <vector>

#include "base/error.hpp"

namespace korvane::platform {

Result<std::string> readFile(const std::string& path);

// The same for a file that holds secrets: one that others than its owner may
// read is refused, "/etc/korvane/keys is readable by others than its owner
// (mode 0644): chmod 600 /etc/korvane/keys", before anything is read.
Result<std::string> readOwnerOnlyFile(const std::string& path);

struct DirEntry {
  std::string name;
  bool isDir = false;  // a directory itself, not a link to one
};

// The entries of a directory without "." and "..", sorted by name (byte-wise).
Result<std::vector<DirEntry>> readDir(const std::string& path);

// The target of a symbolic link, as stored.
Result<std::string> readLink(const std::string& path);

}  // namespace korvane::platform
