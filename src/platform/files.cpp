/*
 * Reads whole files, directory listings and link targets, turning each failed system call into an
 * error that names the operation and the path. Both file readers open the path themselves and
 * share readAll for the contents; Fd closes the descriptor on every return.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/fd.hpp"

namespace korvane::platform {

namespace {

// Borrows the descriptor; the caller still owns it. Reads until end of file, retries when a signal
// interrupts, and on failure drops what was read so far.
Result<std::string> readAll(const Fd& fd, const std::string& path) {
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      return fail(systemError(errno, "read " + path));
    }
  }
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(systemError(errno, "open " + path));
  return readAll(fd, path);
}

Result<std::string> readOwnerOnlyFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(systemError(errno, "open " + path));
  struct stat st {};
  // Asks the open descriptor, not the path, so the mode belongs to the very file that is read
  // below.
  if (::fstat(fd.get(), &st) != 0) return fail(systemError(errno, "stat " + path));
  // Either read bit is enough to refuse: 0640 and 0604 fail, 0600 passes.
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    return fail(errorf("{} is readable by others than its owner (mode {:04o}): chmod 600 {}", path,
                       st.st_mode & 07777, path));
  }
  return readAll(fd, path);
}

Result<std::vector<DirEntry>> readDir(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(systemError(errno, "open " + path));
  const int dirFd = fd.get();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dirFd), ::closedir);
  if (!dir) return fail(systemError(errno, "open " + path));
  // Not earlier, since a failed fdopendir leaves the descriptor with fd; without it, both owners
  // would close the same number.
  fd.release();  // the DIR owns it now

  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return fail(systemError(errno, "readdirent " + path));
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out of the listing.
      struct stat st {};
      // If the lookup fails, the entry is still listed, as no directory.
      isDir = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({name, isDir});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::string> readLink(const std::string& path) {
  // A link target may be as long as the file system allows; grow until it fits.
  for (size_t size = 256;; size *= 2) {
    std::string target(size, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), size);
    if (n < 0) return fail(systemError(errno, "readlink " + path));
    // readlink cuts a long target without an error, so a full buffer may mean a cut one. A
    // 300-byte target fills 256, then fits in 512.
    if (static_cast<size_t>(n) < size) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
  }
}

}  // namespace korvane::platform
