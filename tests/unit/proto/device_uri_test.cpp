/*
 * Checks the common parser for device URIs: which parts it extracts, which parameters each scheme
 * takes, and the exact words with which it refuses the rest. Parse reports the bare reason, while
 * ParseGiven puts the URI, with its password masked, in front of it. Values are already checked
 * while parsing, so later code that reads a parameter gets one that passed its scheme's rules. The
 * last test ties the parser to the scheme table by parsing the examples listed there.
 */
#include "proto/device_uri.hpp"

#include <gtest/gtest.h>

#include "base/duration.hpp"
#include "proto/uri_schemes.hpp"

namespace korvane::proto {
namespace {

using namespace std::chrono_literals;

// Text() returns the input unchanged, upper case included, while Scheme() is in lower case.
// HostPort() keeps the brackets of an IPv6 address and Hostname() drops them. A missing port is
// filled in as 502 or 47808 depending on the scheme, and a serial URI has only a path, with %20
// decoded to a space.
TEST(DeviceURI, PartsOfEachKind) {
  const struct {
    std::string text, scheme, hostPort, hostname, port, path;
  } cases[] = {
      {"MODBUS+TCP://[::1]:1502?unit=1", "modbus+tcp", "[::1]:1502", "::1", "1502", ""},
      {"modbus+tcp://plc", "modbus+tcp", "plc:502", "plc", "502", ""},
      {"bacnet+ip://192.168.20.171/?device=1", "bacnet+ip", "192.168.20.171:47808",
       "192.168.20.171", "47808", "/"},
      {"mbus+tcp://gw:10001", "mbus+tcp", "gw:10001", "gw", "10001", ""},
      {"mbus+rtu:///dev/serial/by-id/usb-FTDI%20x?baud=2400", "mbus+rtu", "", "", "",
       "/dev/serial/by-id/usb-FTDI x"},
  };
  for (const auto& c : cases) {
    const auto uri = DeviceURI::Parse(c.text);
    ASSERT_TRUE(uri) << c.text << ": " << uri.error().message();
    EXPECT_EQ(uri->Text(), c.text);
    EXPECT_EQ(uri->Scheme(), c.scheme) << c.text;
    EXPECT_EQ(uri->HostPort(), c.hostPort) << c.text;
    EXPECT_EQ(uri->Hostname(), c.hostname) << c.text;
    EXPECT_EQ(uri->Port(), c.port) << c.text;
    EXPECT_EQ(uri->Path(), c.path) << c.text;
  }
  // A repeated parameter yields its first value, and escapes are decoded. For an absent one Param
  // gives nullopt where ParamOr gives an empty string.
  const DeviceURI uri = DeviceURI::Parse("bacnet+ip://h?device=1&device=2&address=a%20b").value();
  EXPECT_EQ(uri.Param("device"), "1");
  EXPECT_EQ(uri.ParamOr("address"), "a b");
  EXPECT_EQ(uri.Param("pace"), std::nullopt);
  EXPECT_EQ(uri.ParamOr("pace"), "");
}

// The rows combine limits and spellings that must stay accepted: units 0 and 247, parity as even,
// n or O, a trailing & and a fractional timeout. Parameters without a value, as in unit=, are
// skipped and not checked as numbers.
TEST(DeviceURI, EverySchemeTakesItsValuesAndLeavesOutEmptyOnes) {
  const std::string accepted[] = {
      "modbus+rtu:///dev/ttyUSB0?baud=19200&data=7&parity=even&stop=2&unit=247&timeout=1.5s",
      "modbus+rtu:///dev/ttyUSB0?parity=n&unit=0&address=7",
      "mbus+rtu:///dev/ttyUSB0?baud=300&parity=O&data=8&stop=1&address=5&",
      "mbus+tcp://10.0.0.5:10001?timeout=250ms&timeout=2s",
      "bacnet+ip://[fe80::1]:47809?device=4194302&pace=10ms&retries=0",
      "modbus+tcp://h?unit=&timeout=",
  };
  for (const std::string& text : accepted) {
    const auto uri = DeviceURI::Parse(text);
    EXPECT_TRUE(uri) << text << ": " << uri.error().message();
  }
  // The first timeout wins, 250ms here, yet later ones are still validated: the refusal table has
  // timeout=2s&timeout=x failing on x. An empty one gives nullopt, which leaves the default to the
  // caller.
  EXPECT_EQ(DeviceURI::Parse("modbus+tcp://h?timeout=250ms&timeout=2s")->Timeout(), 250ms);
  EXPECT_EQ(DeviceURI::Parse("modbus+tcp://h?timeout=")->Timeout(), std::nullopt);
}

// Many messages carry a suggestion, and the rows fix when one appears: unti is close to unit, but
// baud on mbus+tcp gets none. A timeout of 0 parses without a unit and then fails the separate
// rule that it must be above 0. The duration rows append the message of parseDuration, so
// rewording that function does not break them. A device range must rise, which refuses 9-3.
TEST(DeviceURI, RefusesWhatItsSchemeDoesNotTake) {
  const std::pair<std::string, std::string> cases[] = {
      // what is not a URI of ours
      {"", "empty URI (e.g. modbus+tcp://192.168.1.10:502?unit=1)"},
      {"127.0.0.1:1502", "no scheme: did you mean modbus+tcp://127.0.0.1:1502?"},
      {"localhost:1502", "no scheme: did you mean modbus+tcp://localhost:1502?"},
      {"/dev/ttyUSB0",
       "no scheme: a serial device is written mbus+rtu:///dev/ttyUSB0 or "
       "modbus+rtu:///dev/ttyUSB0"},
      {"modbus://10.0.0.1",
       "unknown scheme \"modbus\" (did you mean modbus+tcp, modbus+rtu or modbus+rtu+tcp?); the "
       "schemes are "
       "modbus+tcp, "
       "modbus+rtu, modbus+rtu+tcp, mbus+rtu, mbus+tcp, bacnet+ip, wmbus+rtu, wmbus+file"},
      {"MBUS+SERIAL:///dev/ttyS0",
       "unknown scheme \"mbus+serial\" (did you mean mbus+rtu or mbus+tcp?); the schemes are "
       "modbus+tcp, "
       "modbus+rtu, modbus+rtu+tcp, mbus+rtu, mbus+tcp, bacnet+ip, wmbus+rtu, wmbus+file"},
      {"bacnet+udp://x",
       "unknown scheme \"bacnet+udp\" (did you mean bacnet+ip?); the schemes are "
       "modbus+tcp, modbus+rtu, modbus+rtu+tcp, mbus+rtu, mbus+tcp, bacnet+ip, wmbus+rtu, "
       "wmbus+file"},
      {"http://x",
       "unknown scheme \"http\"; the schemes are modbus+tcp, modbus+rtu, modbus+rtu+tcp, mbus+rtu, "
       "mbus+tcp, bacnet+ip, wmbus+rtu, wmbus+file"},
      {"mbus+rtu:/dev/ttyUSB0",
       "no \"//\" after the scheme: did you mean mbus+rtu:///dev/ttyUSB0?"},
      {"modbus+tcp:10.0.0.1", "no \"//\" after the scheme: did you mean modbus+tcp://10.0.0.1?"},
      // where the device is
      {"modbus+rtu://dev/ttyUSB0?baud=9600",
       "host \"dev\" in a serial URI: the device path follows three slashes (did you mean "
       "modbus+rtu:///dev/ttyUSB0?)"},
      {"mbus+rtu://?baud=2400",
       "no serial device: name it after three slashes (e.g. "
       "mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E)"},
      {"modbus+tcp://10.0.0.1:502/holding",
       "path \"/holding\" in a network URI: it names a host and port only (e.g. "
       "modbus+tcp://192.168.1.10:502?unit=1)"},
      {"modbus+tcp://:502", "no host (e.g. modbus+tcp://192.168.1.10:502?unit=1)"},
      {"modbus+tcp://h:0", "invalid port \"0\" (must be 1-65535)"},
      {"mbus+tcp://gw", "no port: mbus+tcp needs one (e.g. mbus+tcp://10.0.0.5:10001)"},
      {"modbus+tcp://u:secret@h", "a device URI takes no user name or password"},
      {"modbus+tcp://h#unit=2", "a device URI takes no fragment (#...)"},
      // the query
      {"modbus+rtu:///dev/ttyUSB0?baudrate=2400",
       "unknown parameter \"baudrate\" (did you mean baud?); modbus+rtu takes baud, data, parity, "
       "stop, unit, timeout, merge_gap, address"},
      {"modbus+tcp://h?unti=3",
       "unknown parameter \"unti\" (did you mean unit?); modbus+tcp takes unit, timeout, "
       "merge_gap, address"},
      {"mbus+tcp://gw:1?baud=2400", "unknown parameter \"baud\"; mbus+tcp takes timeout, address"},
      {"modbus+tcp://h?unit=1;timeout=2s",
       "invalid query \"unit=1;timeout=2s\": write key=value pairs joined by &"},
      {"mbus+rtu:///dev/ttyUSB0?baud=abc",
       "invalid baud \"abc\" (bits per second, e.g. 2400, 9600, 19200)"},
      {"mbus+rtu:///dev/ttyUSB0?parity=X", "invalid parity \"X\" (must be E, O or N)"},
      {"mbus+rtu:///dev/ttyUSB0?stop=1.5", "invalid stop \"1.5\" (must be 1 or 2)"},
      {"mbus+rtu:///dev/ttyUSB0?data=9", "invalid data \"9\" (must be 5-8)"},
      {"modbus+tcp://h?unit=256", "invalid unit \"256\" (must be 0-255)"},
      {"modbus+tcp://h?timeout=1",
       "invalid timeout \"1\" (e.g. 3s, 500ms): " + parseDuration("1").error().message()},
      {"modbus+tcp://h?timeout=-1s", "invalid timeout \"-1s\": must be above 0 (e.g. 3s, 500ms)"},
      {"mbus+tcp://gw:1?timeout=0", "invalid timeout \"0\": must be above 0 (e.g. 3s, 500ms)"},
      {"modbus+tcp://h?timeout=2s&timeout=x",
       "invalid timeout \"x\" (e.g. 3s, 500ms): " + parseDuration("x").error().message()},
      {"bacnet+ip://h?device=4194303",
       "invalid device \"4194303\" (must be 0-4194302, or a range LOW-HIGH)"},
      {"bacnet+ip://h?device=9-3",
       "invalid device \"9-3\" (must be 0-4194302, or a range LOW-HIGH)"},
      {"bacnet+ip://h?device=1&dnet=0", "invalid dnet \"0\" (must be 1-65534)"},
      {"bacnet+ip://h?device=1&dnet=5&dadr=x",
       "invalid dadr \"x\" (a MAC address: 0-255 for MS/TP, or octets in hex such as "
       "c0:a8:01:02:ba:c0)"},
      {"bacnet+ip://h?device=1&retries=11", "invalid retries \"11\" (must be 0-10)"},
  };
  for (const auto& [text, message] : cases) {
    const auto uri = DeviceURI::Parse(text);
    ASSERT_FALSE(uri) << text;
    // Messages are compared whole. Some, such as the one for device 4194303, are also expected by
    // the BACnet URI tests, so a change of wording has to be made in both tables.
    EXPECT_EQ(uri.error().message(), message) << text;
  }
}

// Only the start of each message is compared, and the search for the password then covers all of
// it. The last row has an unclosed bracket and cannot be parsed as a URL, so the masking must work
// on the raw text too and not depend on a successful parse.
TEST(DeviceURI, GivenURIsAreNamedInTheErrorWithoutTheirPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"modbus+tcp://h?unti=1", "invalid URI \"modbus+tcp://h?unti=1\": unknown parameter"},
      {"modbus+tcp://u:secret@h", "invalid URI \"modbus+tcp://u:xxxxx@h\": a device URI"},
      {"modbus+tcp://u:secret@[::1", "invalid URI \"modbus+tcp://u:xxxxx@[::1\": parse "},
  };
  for (const auto& [text, start] : cases) {
    const auto uri = DeviceURI::ParseGiven(text);
    ASSERT_FALSE(uri) << text;
    EXPECT_TRUE(uri.error().message().starts_with(start)) << uri.error().message();
    EXPECT_EQ(uri.error().message().find("secret"), std::string::npos) << uri.error().message();
  }
}

// The expected reason is taken from parseUrl itself, so the test demands that ParseGiven passes it
// on unaltered without fixing its wording here.
TEST(DeviceURI, TextThatIsNoURLKeepsTheParserReason) {
  const std::string text = "modbus+tcp://[::1";
  const auto parsed = parseUrl(text);
  ASSERT_FALSE(parsed);
  const auto given = DeviceURI::ParseGiven(text);
  ASSERT_FALSE(given);
  EXPECT_EQ(given.error().message(), "invalid URI \"" + text + "\": " + parsed.error().message());
}

// Looping over uriSchemes() means a newly listed scheme is covered without a change here, and its
// example has to satisfy that scheme's own rules.
TEST(DeviceURI, EverySchemeExampleParses) {
  for (const URIScheme& s : uriSchemes()) {
    const auto uri = DeviceURI::Parse(s.example);
    EXPECT_TRUE(uri) << s.example << ": " << uri.error().message();
  }
}

}  // namespace
}  // namespace korvane::proto
