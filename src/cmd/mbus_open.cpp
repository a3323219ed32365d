/*
 * Makes an M-Bus client and opens it, so that callers get either an open client or an error, never
 * an unopened one.
 */
#include "cmd/mbus_open.hpp"

#include <chrono>

namespace korvane::cmd {

Result<std::unique_ptr<mbus::Client>> openMBus(const proto::DeviceURI& uri) {
  auto client = mbus::NewClient();
  if (auto opened = client->Open(Context::background().withTimeout(std::chrono::seconds(5)), uri);
      !opened) {
    return fail(wrapf(opened.error(), "open"));
  }
  return client;
}

}  // namespace korvane::cmd
