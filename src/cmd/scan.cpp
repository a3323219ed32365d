// scan: picks the scan the device URI's scheme calls for.

#include "cmd/scan.hpp"

#include "base/url.hpp"
#include "cmd/commands.hpp"

namespace korvane::cmd {

namespace {

// The scans still being built report so until their run operations land;
// then runBACnetScan and runMBusScan take these two places.
Result<> notAvailableYet(std::string_view which) {
  return fail(errorf("the {} scan is not available yet", which));
}
Result<> bacnetScan(std::span<const std::string>, const cli::Streams&) {
  return notAvailableYet("BACnet");
}
Result<> mbusScan(std::span<const std::string>, const cli::Streams&) {
  return notAvailableYet("M-Bus");
}

// The scan for the scheme of the first argument that holds "://"; M-Bus
// when there is none or it does not parse.
RunFunc chooseScan(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg.find("://") == std::string::npos) continue;
    auto url = parseUrl(arg);
    if (!url) break;
    if (url->scheme == "bacnet+ip") return bacnetScan;
    if (url->scheme == "modbus+rtu" || url->scheme == "modbus+tcp") return runModbusScan;
    break;
  }
  return mbusScan;
}

}  // namespace

Result<> runScan(std::span<const std::string> args, const cli::Streams& streams) {
  return chooseScan(args)(args, streams);
}

}  // namespace korvane::cmd
