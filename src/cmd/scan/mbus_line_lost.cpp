// How the M-Bus scans tell a serial line that went away from a quiet one.

#include "cmd/scan/mbus_scans.hpp"

namespace korvane::cmd {

// The pump stops for good when the port goes away (an adapter unplugged),
// and its queue then reports why instead of waiting. A read that may not
// wait tells that apart from a line that is merely quiet. Serial lines only.
std::optional<Error> lineLost(mbus::Client& client) {
  auto byte = client.ReadAck(Context::background().withTimeout(Duration::zero()));
  if (byte || byte.error().is(errDeadlineExceeded)) return std::nullopt;
  return byte.error();
}

Error lineLostError(const Error& cause, std::string_view where) {
  return wrapf(cause, "serial line lost {}, check the adapter and its cable", where);
}

}  // namespace korvane::cmd
