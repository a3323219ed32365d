#include "base/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvane {
namespace {

struct Parts {
  std::string scheme{}, user{};
  std::optional<std::string> password{};
  std::string host{}, hostname{}, port{}, path{}, rawQuery{}, fragment{}, opaque{};
};

TEST(Url, ParsesDeviceAndServerUris) {
  const struct {
    std::string text;
    Parts want;
  } cases[] = {
      {"modbus+tcp://10.0.0.1:502?unit=1",
       {.scheme = "modbus+tcp",
        .host = "10.0.0.1:502",
        .hostname = "10.0.0.1",
        .port = "502",
        .rawQuery = "unit=1"}},
      {"mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E",
       {.scheme = "mbus+rtu", .path = "/dev/ttyUSB0", .rawQuery = "baud=2400&parity=E"}},
      {"modbus+rtu://dev/ttyUSB0",
       {.scheme = "modbus+rtu", .host = "dev", .hostname = "dev", .path = "/ttyUSB0"}},
      {"mbus+rtu:/dev/ttyS1", {.scheme = "mbus+rtu", .path = "/dev/ttyS1"}},
      {"MBUS+TCP://Gw:10001",
       {.scheme = "mbus+tcp", .host = "Gw:10001", .hostname = "Gw", .port = "10001"}},
      {"bacnet+ip://192.168.20.171?device=1",
       {.scheme = "bacnet+ip",
        .host = "192.168.20.171",
        .hostname = "192.168.20.171",
        .rawQuery = "device=1"}},
      {"nats://u%20x:p%40ss:w@host:4222",
       {.scheme = "nats",
        .user = "u x",
        .password = "p@ss:w",
        .host = "host:4222",
        .hostname = "host",
        .port = "4222"}},
      {"nats://user@[::1]:4222",
       {.scheme = "nats", .user = "user", .host = "[::1]:4222", .hostname = "::1", .port = "4222"}},
      {"nats://[fe80::1%25en0]",
       {.scheme = "nats", .host = "[fe80::1%en0]", .hostname = "fe80::1%en0"}},
      {"nats://host:", {.scheme = "nats", .host = "host:", .hostname = "host"}},
      {"/dev/ttyUSB0", {.path = "/dev/ttyUSB0"}},
      {"dev/tty:0", {.path = "dev/tty:0"}},
      {"x://h/a%20b?q=a%20b#frag%21",
       {.scheme = "x",
        .host = "h",
        .hostname = "h",
        .path = "/a b",
        .rawQuery = "q=a%20b",
        .fragment = "frag!"}},
      {"mailto:x@y", {.scheme = "mailto", .opaque = "x@y"}},
  };
  for (const auto& c : cases) {
    auto u = parseUrl(c.text);
    ASSERT_TRUE(u.has_value()) << c.text << ": " << u.error().message();
    const Parts got{u->scheme, u->user, u->password, u->host,     u->hostname(),
                    u->port(), u->path, u->rawQuery, u->fragment, u->opaque};
    EXPECT_EQ(got.scheme, c.want.scheme) << c.text;
    EXPECT_EQ(got.user, c.want.user) << c.text;
    EXPECT_EQ(got.password, c.want.password) << c.text;
    EXPECT_EQ(got.host, c.want.host) << c.text;
    EXPECT_EQ(got.hostname, c.want.hostname) << c.text;
    EXPECT_EQ(got.port, c.want.port) << c.text;
    EXPECT_EQ(got.path, c.want.path) << c.text;
    EXPECT_EQ(got.rawQuery, c.want.rawQuery) << c.text;
    EXPECT_EQ(got.fragment, c.want.fragment) << c.text;
    EXPECT_EQ(got.opaque, c.want.opaque) << c.text;
  }
}

TEST(Url, RejectsMalformedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"10.0.0.1:502", R"(parse "10.0.0.1:502": first path segment in URL cannot contain colon)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"modbus+tcp://host:x", R"(parse "modbus+tcp://host:x": invalid port ":x" after host)"},
      {"x://[::1]x", R"(parse "x://[::1]x": invalid port "x" after host)"},
      {"x://[::1/", R"(parse "x://[::1/": missing ']' in host)"},
      {"x://h/%zz", R"(parse "x://h/%zz": invalid URL escape "%zz")"},
      {"x://h/%4", R"(parse "x://h/%4": invalid URL escape "%4")"},
      {"x://%41/", R"(parse "x://%41/": invalid URL escape "%41")"},
      {"x://a b/", R"(parse "x://a b/": invalid character " " in host name)"},
      {"x://u{@h", R"(parse "x://u{@h": net/url: invalid userinfo)"},
      {"x://u:%zz@h", R"(parse "x://u:%zz@h": invalid URL escape "%zz")"},
      {"x://h/\n", R"(parse "x://h/\n": net/url: invalid control character in URL)"},
      {"x://h/\x7f", R"(parse "x://h/\x7f": net/url: invalid control character in URL)"},
      {"x://h#%zz", R"(parse "x://h#%zz": invalid URL escape "%zz")"},
  };
  for (const auto& [text, want] : cases) {
    auto u = parseUrl(text);
    ASSERT_FALSE(u.has_value()) << text;
    EXPECT_EQ(u.error().message(), want);
  }
}

TEST(Url, QueryParameters) {
  auto u = parseUrl("x://h?b=2&a=1&a=0&c=x+y%21&bad=%zz&d;e=1&=v&&k").value();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"b", "2"}, {"a", "1"}, {"a", "0"}, {"c", "x y!"}, {"", "v"}, {"k", ""}};
  EXPECT_EQ(u.queryPairs(), want);
  EXPECT_EQ(u.queryParam("a"), "1");
  EXPECT_EQ(u.queryParam("k"), "");
  EXPECT_EQ(u.queryParam("bad"), std::nullopt);
  EXPECT_EQ(u.queryParam("d"), std::nullopt);
  EXPECT_EQ(u.query("c"), "x y!");
  EXPECT_EQ(u.query("missing"), "");
  EXPECT_EQ(u.encodedQuery(), "=v&a=1&a=0&b=2&c=x+y%21&k=");
  EXPECT_EQ(queryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
}

TEST(Url, WritesBackAndRedacts) {
  const struct {
    std::string text, written, redacted;
  } cases[] = {
      {"mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E", "mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E",
       "mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E"},
      {"MODBUS+TCP://10.0.0.1:502?unit=1", "modbus+tcp://10.0.0.1:502?unit=1",
       "modbus+tcp://10.0.0.1:502?unit=1"},
      {"mbus+rtu:/dev/ttyS1", "mbus+rtu:/dev/ttyS1", "mbus+rtu:/dev/ttyS1"},
      {"nats://u:p%40ss@host:4222", "nats://u:p%40ss@host:4222", "nats://u:xxxxx@host:4222"},
      {"nats://u:@host", "nats://u:@host", "nats://u:xxxxx@host"},
      {"nats://u@host", "nats://u@host", "nats://u@host"},
      {"nats://[fe80::1%25en0]:4222", "nats://[fe80::1%25en0]:4222", "nats://[fe80::1%25en0]:4222"},
      {"x://h/a%20b?q#f%20g", "x://h/a%20b?q#f%20g", "x://h/a%20b?q#f%20g"},
      {"x://h?", "x://h?", "x://h?"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"mailto:x@y", "mailto:x@y", "mailto:x@y"},
      {"%2F%2Fx", "/%2Fx", "/%2Fx"},  // not "//x": that names host "x"
      {"x:/%2F%2F", "x:/%2F/", "x:/%2F/"},
  };
  for (const auto& c : cases) {
    auto u = parseUrl(c.text);
    ASSERT_TRUE(u.has_value()) << c.text << ": " << u.error().message();
    EXPECT_EQ(u->toString(), c.written);
    EXPECT_EQ(u->redacted(), c.redacted);
  }
  Url relative;
  relative.path = "a:b";
  EXPECT_EQ(relative.toString(), "./a:b");  // not to be read back as scheme "a"
}

TEST(Url, RewritingTheQueryKeepsTheRest) {
  auto u = parseUrl("mbus+rtu:///dev/ttyUSB0?parity=O").value();
  auto params = u.queryPairs();
  params.emplace_back("baud", "2400");
  params.emplace_back("stop", "1");
  params.emplace_back("data", "8");
  u.rawQuery = encodeQuery(params);
  EXPECT_EQ(u.toString(), "mbus+rtu:///dev/ttyUSB0?baud=2400&data=8&parity=O&stop=1");
}

}  // namespace
}  // namespace korvane
