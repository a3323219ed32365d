#include "proto/device_uri.hpp"

#include <gtest/gtest.h>

#include "base/duration.hpp"

namespace korvane::proto {
namespace {

using namespace std::chrono_literals;

TEST(DeviceURI, PartsOfEachKind) {
  const struct {
    std::string text, scheme, hostPort, hostname, port, path;
  } cases[] = {
      {"MODBUS+TCP://[::1]:502?unit=1", "modbus+tcp", "[::1]:502", "::1", "502", ""},
      {"mbus+tcp://gw", "mbus+tcp", "gw", "gw", "", ""},
      {"mbus+rtu:///dev/serial/by-id/usb-FTDI%20x?baud=2400", "mbus+rtu", "", "", "",
       "/dev/serial/by-id/usb-FTDI x"},
  };
  for (const auto& c : cases) {
    const DeviceURI uri = DeviceURI::Parse(c.text).value();
    EXPECT_EQ(uri.Text(), c.text);
    EXPECT_EQ(uri.Scheme(), c.scheme) << c.text;
    EXPECT_EQ(uri.HostPort(), c.hostPort) << c.text;
    EXPECT_EQ(uri.Hostname(), c.hostname) << c.text;
    EXPECT_EQ(uri.Port(), c.port) << c.text;
    EXPECT_EQ(uri.Path(), c.path) << c.text;
  }
  const DeviceURI uri = DeviceURI::Parse("bacnet+ip://h?device=1&device=2&name=a%20b").value();
  EXPECT_EQ(uri.Param("device"), "1");
  EXPECT_EQ(uri.ParamOr("name"), "a b");
  EXPECT_EQ(uri.Param("pace"), std::nullopt);
  EXPECT_EQ(uri.ParamOr("pace"), "");
}

TEST(DeviceURI, TimeoutSetting) {
  const std::pair<std::string, std::optional<Duration>> accepted[] = {
      {"", std::nullopt}, {"?timeout=", std::nullopt}, {"?timeout=250ms", 250ms},
      {"?timeout=0", 0s}, {"?timeout=-1s", -1s},       {"?timeout=2s&timeout=x", 2s},
  };
  for (const auto& [query, want] : accepted) {
    const DeviceURI uri = DeviceURI::Parse("modbus+tcp://h:502" + query).value();
    ASSERT_TRUE(uri.Timeout()) << query;
    EXPECT_EQ(*uri.Timeout(), want) << query;
  }
  const DeviceURI uri = DeviceURI::Parse("modbus+tcp://h:502?timeout=5").value();
  ASSERT_FALSE(uri.Timeout());
  EXPECT_EQ(uri.Timeout().error().message(),
            "invalid timeout \"5\" (e.g. 3s, 500ms): " + parseDuration("5").error().message());
}

TEST(DeviceURI, TextThatIsNoURL) {
  for (const std::string text : {"modbus+tcp://[::1", "%zz"}) {
    const auto parsed = parseUrl(text);
    ASSERT_FALSE(parsed);
    const auto uri = DeviceURI::Parse(text);
    ASSERT_FALSE(uri);
    EXPECT_EQ(uri.error().message(), parsed.error().message());
    const auto given = DeviceURI::ParseGiven(text);
    ASSERT_FALSE(given);
    EXPECT_EQ(given.error().message(), "invalid URI \"" + text + "\": " + parsed.error().message());
  }
}

}  // namespace
}  // namespace korvane::proto
