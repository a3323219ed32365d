/*
 * Turns a bacnet+ip device URI into a URIConfig, stopping at the first part that is wrong with a
 * message meant for the user. The scheme and host are checked first, then the query parameters are
 * read one by one through param(). The `devices` argument decides what device= may hold: one
 * required instance, or an optional instance or range. Optional settings such as the pace are
 * assigned only when given, so otherwise they keep the URIConfig defaults.
 */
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

Result<uint32_t> parseInstanceParam(std::string_view text) {
  const auto instance = parseUint(text, 10, 32);
  // An instance has 22 bits, so a number that parses as 32 bits can still be too large.
  if (!instance || *instance > maxInstance) {
    return fail(errorf("invalid device {} (must be 0-{})", quote(text), maxInstance));
  }
  return static_cast<uint32_t>(*instance);
}

Result<std::optional<NetAddress>> parseRoute(const proto::DeviceURI& uri) {
  const auto dnet = param(uri, "dnet");
  const auto dadr = param(uri, "dadr");
  if (!dnet && !dadr) return std::nullopt;
  if (!dnet || !dadr) {
    return fail(
        errorf("dnet= and dadr= go together (the device's network number behind the "
               "router, and its MAC address there)"));
  }
  const auto net = parseUint(*dnet, 10, 16);
  // 65535 addresses all networks, so it cannot name the one a device is on. What passes fits the
  // uint16_t cast below.
  if (!net || *net == 0 || *net == globalNetwork) {
    return fail(errorf("invalid dnet {} (must be 1-65534)", quote(*dnet)));
  }
  auto mac = parseMAC(*dadr);
  if (!mac) {
    return fail(
        errorf("invalid dadr {} (a MAC address: 0-255 for MS/TP, or octets in hex "
               "such as c0:a8:01:02:ba:c0)",
               quote(*dadr)));
  }
  return NetAddress{static_cast<uint16_t>(*net), std::move(*mac)};
}

}  // namespace

Result<URIConfig> parseURI(const proto::DeviceURI& uri, Devices devices) {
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
  if (devices == Devices::One) {
    if (!device) {
      return fail(errorf("device= is required (target device instance, verified against I-Am)"));
    }
    // The search starts at 1, so a leading minus sign is not taken for a range and is left to
    // parseInstanceParam.
    if (device->find('-', 1) != std::string::npos) {
      return fail(
          errorf("device={} names several devices; reading takes one (korvane scan "
                 "lists them)",
                 *device));
    }
    cfg.device = TRY(parseInstanceParam(*device));
  } else if (device) {
    // Splits at the first dash: 100-200 gives low 100 and high 200, while 42 has no dash and
    // becomes the range 42-42.
    const size_t dash = device->find('-');
    const uint32_t low = TRY(parseInstanceParam(device->substr(0, dash)));
    const uint32_t high =
        dash == std::string::npos ? low : TRY(parseInstanceParam(device->substr(dash + 1)));
    if (high < low) return fail(errorf("invalid device range {} (low-high)", quote(*device)));
    cfg.range = DeviceRange{low, high};
  }
  cfg.route = TRY(parseRoute(uri));
  if (const auto bbmd = param(uri, "bbmd")) {
    // Any colon is taken to mean that a port is given, and the text is then kept as written.
    cfg.bbmd =
        bbmd->find(':') == std::string::npos ? platform::joinHostPort(*bbmd, defaultPort) : *bbmd;
  }
  if (const auto text = param(uri, "ttl")) {
    auto ttl = parseDuration(*text);
    if (!ttl || *ttl < std::chrono::seconds(1) || *ttl > std::chrono::seconds(65535)) {
      return fail(
          errorf("invalid ttl {} (a time to live of 1s to 65535s, e.g. 60s)", quote(*text)));
    }
    cfg.ttl = *ttl;
  }

  if (const auto timeout = uri.Timeout()) cfg.timeout = *timeout;
  if (const auto text = param(uri, "pace")) {
    auto pace = parseDuration(*text);
    if (!pace) return fail(wrapf(pace.error(), "invalid pace {} (e.g. 100ms)", quote(*text)));
    // Transactor uses whatever pace it is given, so the minimum has to be kept here.
    if (*pace < minPace) {
      return fail(
          errorf("pace {} below minimum {} — unpaced requests overload devices (spec KORVANE-0013)",
                 formatDuration(*pace), formatDuration(minPace)));
    }
    cfg.pace = *pace;
  }
  if (const auto text = param(uri, "retries")) {
    auto retries = parseInt(*text, 10, 64);
    // Retries come on top of the first attempt, so 10 allows 11 sends. The bound also makes the
    // cast to int lossless.
    if (!retries || *retries < 0 || *retries > 10) {
      return fail(errorf("invalid retries {} (must be 0-10)", quote(*text)));
    }
    cfg.retries = static_cast<int>(*retries);
  }
  return cfg;
}

}  // namespace korvane::bacnet
