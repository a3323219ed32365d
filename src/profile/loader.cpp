/*
 * Loads profiles from text, single files or whole directories, each step resting on the one below:
 * LoadDirs calls LoadFile, which passes the file's contents to LoadBytes. LoadBytes decodes,
 * validates and then computes DerivedOrder, and the first failure ends that profile. Errors gain
 * context on the way up, and LoadDirs collects them instead of stopping.
 */
#include "profile/loader.hpp"

#include <fmt/ranges.h>
#include <sys/stat.h>

#include <vector>

#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "profile/decode.hpp"
#include "profile/order.hpp"
#include "profile/validate.hpp"

namespace korvane::profile {
namespace {

// A FIFO or a device among the profiles would block the reader or never end,
// so only regular files (and directories, which fail to read) are opened.
Result<std::string> readProfileFile(const std::string& path) {
  struct stat st {};
  // When stat itself fails, the path goes on to readFile, whose error is the one reported. stat
  // follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(errorf("read {}: not a regular file", path));
  }
  return platform::readFile(path);
}

// The last element of a path: trailing slashes dropped, "/" for a path of
// slashes only, "." for an empty path.
std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == path.npos ? path : path.substr(slash + 1));
}

std::string joinPath(const std::string& dir, const std::string& name) {
  // Adding a slash to an empty directory would turn a relative name into one under the root.
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

Result<Profile> LoadBytes(std::string_view data) {
  Result<Profile> decoded = decodeProfile(data);
  if (!decoded) return fail(wrapf(decoded.error(), "profile: json"));
  Profile p = std::move(*decoded);
  TRY(validate(p));
  p.DerivedOrder = TRY(topoSort(p.Derived));
  return p;
}

Result<Profile> LoadFile(const std::string& path) {
  Result<std::string> data = readProfileFile(path);
  if (!data) return fail(wrapf(data.error(), "profile: read {}", path));
  Result<Profile> p = LoadBytes(*data);
  if (!p) return fail(wrapf(p.error(), "profile: {}", baseName(path)));
  // LoadBytes leaves Name empty, so it is set here: "profiles/meter.json" gives "meter".
  p->Name = stem(path);
  return p;
}

LoadedProfiles LoadDirs(std::span<const std::string> dirs) {
  LoadedProfiles out;
  std::vector<std::string> errors;
  for (const std::string& dir : dirs) {
    Result<std::vector<platform::DirEntry>> entries = platform::readDir(dir);
    if (!entries) {
      if (!platform::isNotExist(entries.error())) {
        errors.push_back(fmt::format("read {}: {}", dir, entries.error().message()));
      }
      continue;
    }
    for (const platform::DirEntry& entry : *entries) {
      if (entry.isDir || !entry.name.ends_with(".json")) continue;
      std::string name = stem(entry.name);
      // Tested before loading, so a file hidden by an earlier directory is not read and cannot add
      // an error.
      if (out.Profiles.contains(name)) continue;  // an earlier directory wins
      Result<Profile> p = LoadFile(joinPath(dir, entry.name));
      if (!p) {
        errors.push_back(p.error().message());
        // emplace keeps the first failure of a name, while errors collects the message of each
        // one.
        out.Failed.emplace(name, p.error());
        continue;
      }
      // A good file in a later directory clears the name's earlier failure here, but that
      // failure's message stays in errors, so Err is still set.
      out.Failed.erase(name);
      out.Profiles.emplace(std::move(name), std::move(*p));
    }
  }
  if (!errors.empty()) {
    out.Err = errorf("profile: {} load error(s): {}", errors.size(), fmt::join(errors, "; "));
  }
  return out;
}

std::string stem(std::string_view path) {
  std::string base = baseName(path);
  // Only the last dot counts: "meter.v2.json" becomes "meter.v2".
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace korvane::profile
