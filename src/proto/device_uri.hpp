#pragma once

// A device URI parsed once, where it enters the program, and passed as this
// typed value to the client factory, the time budgets and the clients:
//
//   modbus+tcp://10.0.0.1:502?unit=1&timeout=3s
//   mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E
//   bacnet+ip://192.168.20.171?device=1&pace=100ms
//
// Parsing checks the URI whole against its scheme's row in uri_schemes:
// the scheme, a host (and port) or a device path as the scheme names its
// device, and every query key and value. What a key means is the
// protocol's business; the timeout= every scheme shares is read here.

#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/url.hpp"

namespace korvane::proto {

class DeviceURI {
 public:
  DeviceURI() = default;  // the empty URI, which no scheme serves
  // Fails with the reason when `text` is no URI of a scheme we speak, or
  // names a key its scheme does not take or a value the key does not take.
  static Result<DeviceURI> Parse(std::string_view text);
  // The same for a URI the user gave, failing with "invalid URI "x": ...".
  static Result<DeviceURI> ParseGiven(std::string_view text);

  const std::string& Text() const { return text_; }          // as written, for messages
  const std::string& Scheme() const { return url_.scheme; }  // lower case
  // "host:port" of a network scheme, with the scheme's default port when
  // none was written ("[::1]:502" keeps its brackets), and its parts; empty
  // for a device path.
  const std::string& HostPort() const { return hostPort_; }
  std::string Hostname() const { return url_.hostname(); }
  const std::string& Port() const { return port_; }
  // The serial device of a line scheme ("/dev/ttyUSB0"), decoded.
  const std::string& Path() const { return url_.path; }

  // The first value of query parameter `name`, decoded; nullopt when absent.
  std::optional<std::string> Param(std::string_view name) const { return url_.queryParam(name); }
  // The first value, or "" when absent.
  std::string ParamOr(std::string_view name) const { return url_.query(name); }
  // timeout=, above zero; nullopt when absent or empty.
  std::optional<Duration> Timeout() const { return timeout_; }

  // The whole parsed form, for rewriting the URI.
  const Url& URL() const { return url_; }

 private:
  DeviceURI(std::string text, Url url, std::string port);

  std::string text_;
  Url url_;
  std::string port_;
  std::string hostPort_;
  std::optional<Duration> timeout_;
};

}  // namespace korvane::proto
