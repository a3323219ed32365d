#include "cmd/mbus_open.hpp"

#include <chrono>

#include "cmd/factory.hpp"

namespace korvane::cmd {

Result<std::unique_ptr<mbus::Client>> openMBus(std::string_view text) {
  const proto::DeviceURI uri = TRY(parseDeviceURI(text));
  auto client = mbus::NewClient();
  if (auto opened = client->Open(Context::background().withTimeout(std::chrono::seconds(5)), uri);
      !opened) {
    return fail(wrapf(opened.error(), "open"));
  }
  return client;
}

}  // namespace korvane::cmd
