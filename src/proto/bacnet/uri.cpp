#include "proto/bacnet/uri.hpp"

#include "base/duration.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "platform/netaddr.hpp"

namespace korvane::bacnet {

namespace {

// The first value of `key`; an empty value counts as absent.
std::optional<std::string> param(const Url& url, std::string_view key) {
  auto v = url.queryParam(key);
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

Result<URIConfig> parseURI(std::string_view uri) {
  const Url url = TRY(parseUrl(uri));
  if (url.scheme != "bacnet+ip") {
    // The URL parser lowers the scheme; the message shows it as written.
    return fail(
        errorf("unsupported scheme {} (want bacnet+ip)", quote(uri.substr(0, url.scheme.size()))));
  }
  if (url.host.empty()) return fail(errorf("missing host"));

  URIConfig cfg;
  cfg.hostport =
      url.port().empty() ? platform::joinHostPort(url.hostname(), defaultPort) : url.host;

  const auto device = param(url, "device");
  if (!device) {
    return fail(errorf("device= is required (target device instance, verified against I-Am)"));
  }
  const auto instance = parseUint(*device, 10, 32);
  if (!instance || *instance > maxInstance) {
    return fail(errorf("invalid device {} (must be 0-{})", quote(*device), maxInstance));
  }
  cfg.device = static_cast<uint32_t>(*instance);

  if (const auto text = param(url, "timeout")) {
    auto timeout = parseDuration(*text);
    if (!timeout) {
      return fail(wrapf(timeout.error(), "invalid timeout {} (e.g. 3s, 500ms)", quote(*text)));
    }
    cfg.timeout = *timeout;
  }
  if (const auto text = param(url, "pace")) {
    auto pace = parseDuration(*text);
    if (!pace) return fail(wrapf(pace.error(), "invalid pace {} (e.g. 100ms)", quote(*text)));
    if (*pace < minPace) {
      return fail(
          errorf("pace {} below minimum {} — unpaced requests overload devices (spec KORVANE-0013)",
                 formatDuration(*pace), formatDuration(minPace)));
    }
    cfg.pace = *pace;
  }
  if (const auto text = param(url, "retries")) {
    auto retries = parseInt(*text, 10, 64);
    if (!retries || *retries < 0 || *retries > 10) {
      return fail(errorf("invalid retries {} (must be 0-10)", quote(*text)));
    }
    cfg.retries = static_cast<int>(*retries);
  }
  return cfg;
}

}  // namespace korvane::bacnet
