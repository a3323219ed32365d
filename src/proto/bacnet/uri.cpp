#include "proto/bacnet/uri.hpp"

#include "base/duration.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "platform/netaddr.hpp"

namespace korvane::bacnet {

namespace {

// The first value of `key`; an empty value counts as absent.
std::optional<std::string> param(const proto::DeviceURI& uri, std::string_view key) {
  auto v = uri.Param(key);
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

Result<URIConfig> parseURI(const proto::DeviceURI& uri) {
  if (uri.Scheme() != "bacnet+ip") {
    // The URL parser lowers the scheme; the message shows it as written.
    return fail(errorf("unsupported scheme {} (want bacnet+ip)",
                       quote(std::string_view(uri.Text()).substr(0, uri.Scheme().size()))));
  }
  if (uri.HostPort().empty()) return fail(errorf("missing host"));

  URIConfig cfg;
  cfg.hostport =
      uri.Port().empty() ? platform::joinHostPort(uri.Hostname(), defaultPort) : uri.HostPort();

  const auto device = param(uri, "device");
  if (!device) {
    return fail(errorf("device= is required (target device instance, verified against I-Am)"));
  }
  const auto instance = parseUint(*device, 10, 32);
  if (!instance || *instance > maxInstance) {
    return fail(errorf("invalid device {} (must be 0-{})", quote(*device), maxInstance));
  }
  cfg.device = static_cast<uint32_t>(*instance);

  if (const auto timeout = uri.Timeout()) cfg.timeout = *timeout;
  if (const auto text = param(uri, "pace")) {
    auto pace = parseDuration(*text);
    if (!pace) return fail(wrapf(pace.error(), "invalid pace {} (e.g. 100ms)", quote(*text)));
    if (*pace < minPace) {
      return fail(
          errorf("pace {} below minimum {} — unpaced requests overload devices (spec KORVANE-0013)",
                 formatDuration(*pace), formatDuration(minPace)));
    }
    cfg.pace = *pace;
  }
  if (const auto text = param(uri, "retries")) {
    auto retries = parseInt(*text, 10, 64);
    if (!retries || *retries < 0 || *retries > 10) {
      return fail(errorf("invalid retries {} (must be 0-10)", quote(*text)));
    }
    cfg.retries = static_cast<int>(*retries);
  }
  return cfg;
}

}  // namespace korvane::bacnet
