#include "proto/device_uri.hpp"

#include "base/duration.hpp"
#include "base/text.hpp"

namespace korvane::proto {

namespace {

Result<std::optional<Duration>> timeoutSetting(const Url& url) {
  const std::string text = url.query("timeout");
  if (text.empty()) return std::nullopt;
  auto timeout = parseDuration(text);
  if (!timeout) {
    return fail(wrapf(timeout.error(), "invalid timeout {} (e.g. 3s, 500ms)", quote(text)));
  }
  return *timeout;
}

}  // namespace

DeviceURI::DeviceURI(std::string text, Url url)
    : text_(std::move(text)), url_(std::move(url)), timeout_(timeoutSetting(url_)) {}

Result<DeviceURI> DeviceURI::Parse(std::string_view text) {
  Url url = TRY(parseUrl(text));
  return DeviceURI(std::string(text), std::move(url));
}

Result<DeviceURI> DeviceURI::ParseGiven(std::string_view text) {
  auto uri = Parse(text);
  if (!uri) return fail(wrapf(uri.error(), "invalid URI {}", quote(text)));
  return uri;
}

}  // namespace korvane::proto
