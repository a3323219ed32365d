#include "platform/pty.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>

namespace korvane::platform {

Result<PtyPair> openPty() {
  // posix_openpt rather than openpty: both ends get O_CLOEXEC atomically,
  // so a process started meanwhile by another thread never inherits them.
  PtyPair pair;
  pair.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!pair.master.valid()) return fail(systemError(errno, "open pty"));
  if (::grantpt(pair.master.get()) != 0 || ::unlockpt(pair.master.get()) != 0) {
    return fail(systemError(errno, "open pty"));
  }
  char name[128];
  if (const int err = ::ptsname_r(pair.master.get(), name, sizeof name); err != 0) {
    return fail(systemError(err, "open pty"));
  }
  pair.slavePath = name;
  pair.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.slave.valid()) return fail(systemError(errno, "open " + pair.slavePath));

  termios raw{};
  if (::tcgetattr(pair.slave.get(), &raw) != 0) return fail(systemError(errno, "open pty"));
  ::cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(pair.slave.get(), TCSANOW, &raw) != 0) {
    return fail(systemError(errno, "open pty"));
  }
  return pair;
}

Result<SerialSettings> ptySettings(int master) {
  SerialSettings s;
  // On a pty master the kernel answers with the slave's settings.
  if (const int err = detail::readLineSettings(master, s); err != 0) {
    return fail(systemError(err, "read pty settings"));
  }
  return s;
}

}  // namespace korvane::platform
