// scan: picks the scan the device URI's scheme calls for.

#include "cmd/scan/scan.hpp"

#include "base/url.hpp"
#include "cmd/commands.hpp"

namespace korvane::cmd {

namespace {

// The scan for the scheme of the first argument that holds "://"; M-Bus
// when there is none or it does not parse.
RunFunc chooseScan(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg.find("://") == std::string::npos) continue;
    auto url = parseUrl(arg);
    if (!url) break;
    if (url->scheme == "bacnet+ip") return runBACnetScan;
    if (url->scheme.starts_with("modbus+")) return runModbusScan;
    if (url->scheme == "wmbus+rtu" || url->scheme == "wmbus+file") return runWMBusScan;
    break;
  }
  return runMBusScan;
}

}  // namespace

Result<> runScan(std::span<const std::string> args, const cli::Streams& streams) {
  return chooseScan(args)(args, streams);
}

}  // namespace korvane::cmd
