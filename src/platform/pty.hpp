#pragma once

// Pseudo-terminal pairs that stand in for serial adapters in tests and in
// the simulator. The Linux pty keeps the baud rate and stop bits a client
// sets on the slave (readable from the master) but forces 8 data bits and no
// parity.

#include <string>

#include "base/error.hpp"
#include "platform/fd.hpp"
#include "platform/serial_settings.hpp"

namespace korvane::platform {

struct PtyPair {
  Fd master;              // non-blocking; the device end of the "cable"
  Fd slave;               // kept open so the master never sees a hang-up while
                          // the client closes and reopens the slave path
  std::string slavePath;  // what a client opens, e.g. /dev/pts/3
};

// Opens a pair in raw mode (no echo, no line editing, no translation).
Result<PtyPair> openPty();

// The line settings the slave side has now, read from the master. Parity and
// data bits read back as the pty forces them (none, 8), whatever was asked.
Result<SerialSettings> ptySettings(int master);

}  // namespace korvane::platform
