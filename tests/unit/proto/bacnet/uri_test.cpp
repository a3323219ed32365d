/*
 * Checks how BACnet device URIs and object references become typed settings or are refused with an
 * exact message. URI text passes through DeviceURI::Parse and then parseURI, which fills in host,
 * device, timing and route for reading, or a device range for discovery. Object references go
 * separately through ParseObjectRef. Accepted and refused inputs sit in tables whose loops print
 * the input on a mismatch, so a new case is usually one more row.
 */
#include "proto/bacnet/uri.hpp"

#include <gtest/gtest.h>

#include "proto/bacnet/tables.hpp"
#include "proto/objectref.hpp"

namespace korvane::bacnet {
namespace {

using namespace std::chrono_literals;

// TRY returns the error of the general URI parse at once, so a refusal seen by a test may come
// from either step. Without a second argument parseURI works in the mode for reading, where one
// device must be named.
Result<URIConfig> parse(std::string_view text) {
  return parseURI(TRY(proto::DeviceURI::Parse(text)));
}

// The first row names only a device and so shows the defaults: port 47808, timeout 3s, pace 100ms,
// 2 retries. Others sit on accepted limits, such as devices 0 and 4194302 or a pace of 10ms. An
// empty value counts as not given, and of device=3&device=4 the first wins.
TEST(BacnetURI, Accepted) {
  const struct {
    const char* uri;
    const char* hostport;
    uint32_t device;
    Duration timeout, pace;
    int retries;
  } cases[] = {
      {"bacnet+ip://10.0.0.5?device=1234", "10.0.0.5:47808", 1234, 3s, 100ms, 2},
      {"BACNET+IP://10.0.0.5:47809?device=7&pace=250ms&retries=0", "10.0.0.5:47809", 7, 3s, 250ms,
       0},
      {"bacnet+ip://plant-gw?device=0&timeout=500ms&pace=10ms&retries=10", "plant-gw:47808", 0,
       500ms, 10ms, 10},
      {"bacnet+ip://[::1]?device=4194302&timeout=", "[::1]:47808", 4194302, 3s, 100ms, 2},
      {"bacnet+ip://10.0.0.5?device=3&device=4&pace=", "10.0.0.5:47808", 3, 3s, 100ms, 2},
  };
  for (const auto& c : cases) {
    auto cfg = parse(c.uri);
    // ASSERT ends the test at a refused row because the checks below dereference cfg. The streamed
    // error() is evaluated only on failure.
    ASSERT_TRUE(cfg) << c.uri << ": " << cfg.error().message();
    EXPECT_EQ(cfg->hostport, c.hostport) << c.uri;
    EXPECT_EQ(cfg->device, c.device) << c.uri;
    EXPECT_EQ(cfg->timeout, c.timeout) << c.uri;
    EXPECT_EQ(cfg->pace, c.pace) << c.uri;
    EXPECT_EQ(cfg->retries, c.retries) << c.uri;
  }
}

// A dadr of 3 is a single address byte, while one with colons is read as hex octets: ba:c0 gives
// 0xba and 0xc0, together 47808, the default port above.
TEST(BacnetURI, RoutesAndRangesForDiscovery) {
  auto routed = parse("bacnet+ip://gw?device=12&dnet=5&dadr=3");
  ASSERT_TRUE(routed) << routed.error().message();
  EXPECT_EQ(routed->route, (NetAddress{5, {3}}));
  auto ip = parse("bacnet+ip://gw?device=12&dnet=65534&dadr=c0:a8:01:02:ba:c0");
  ASSERT_TRUE(ip) << ip.error().message();
  EXPECT_EQ(ip->route, (NetAddress{65534, {0xc0, 0xa8, 1, 2, 0xba, 0xc0}}));

  // Devices::Any lifts the demand for exactly one device: none gives no range, 7 gives 7 to 7, and
  // 100-199 keeps both ends.
  const auto discovery = [](std::string_view text) {
    return parseURI(proto::DeviceURI::Parse(text).value(), Devices::Any);
  };
  EXPECT_EQ(discovery("bacnet+ip://gw")->range, std::nullopt);
  EXPECT_EQ(discovery("bacnet+ip://gw?device=7")->range, (DeviceRange{7, 7}));
  EXPECT_EQ(discovery("bacnet+ip://gw?device=100-199")->range, (DeviceRange{100, 199}));
}

// The first row breaks two rules, no device and a pace under 10ms, and expects the device message,
// which fixes the order of the checks. 99999999999 does not fit in 32 bits and must be refused,
// not wrapped into range. The range 1-5 is well formed and fails only because reading takes one
// device.
TEST(BacnetURI, Refused) {
  const struct {
    const char* uri;
    const char* message;
  } cases[] = {
      {"bacnet+ip://10.0.0.5?pace=1ms",
       "device= is required (target device instance, verified against I-Am)"},
      {"bacnet+ip://10.0.0.5?device=",
       "device= is required (target device instance, verified against I-Am)"},
      {"bacnet+ip://10.0.0.5?device=4194303",
       R"(invalid device "4194303" (must be 0-4194302, or a range LOW-HIGH))"},
      {"bacnet+ip://10.0.0.5?device=-1",
       R"(invalid device "-1" (must be 0-4194302, or a range LOW-HIGH))"},
      {"bacnet+ip://10.0.0.5?device=0x10",
       R"(invalid device "0x10" (must be 0-4194302, or a range LOW-HIGH))"},
      {"bacnet+ip://10.0.0.5?device=99999999999",
       R"(invalid device "99999999999" (must be 0-4194302, or a range LOW-HIGH))"},
      {"bacnet+ip://10.0.0.5?device=1&timeout=3",
       R"(invalid timeout "3" (e.g. 3s, 500ms): time: missing unit in duration "3")"},
      {"bacnet+ip://10.0.0.5?device=1&pace=fast",
       R"(invalid pace "fast" (e.g. 100ms): time: invalid duration "fast")"},
      {"bacnet+ip://10.0.0.5?device=1&pace=9ms",
       "pace 9ms below minimum 10ms — unpaced requests overload devices (spec KORVANE-0013)"},
      {"bacnet+ip://10.0.0.5?device=1&pace=5ms",
       "pace 5ms below minimum 10ms — unpaced requests overload devices (spec KORVANE-0013)"},
      {"bacnet+ip://10.0.0.5?device=1&retries=11", R"(invalid retries "11" (must be 0-10))"},
      {"bacnet+ip://10.0.0.5?device=1&retries=-1", R"(invalid retries "-1" (must be 0-10))"},
      {"bacnet+ip://10.0.0.5?device=1&retries=two", R"(invalid retries "two" (must be 0-10))"},
      {"bacnet+ip://10.0.0.5?device=1-5",
       "device=1-5 names several devices; reading takes one (korvane scan lists them)"},
      {"bacnet+ip://10.0.0.5?device=1&dnet=5",
       "dnet= and dadr= go together (the device's network number behind the router, and its MAC "
       "address there)"},
      {"bacnet+ip://10.0.0.5?device=1&dnet=5&dadr=1:2",
       R"(invalid dadr "1:2" (a MAC address: 0-255 for MS/TP, or octets in hex such as )"
       R"(c0:a8:01:02:ba:c0))"},
  };
  for (const auto& c : cases) {
    auto cfg = parse(c.uri);
    ASSERT_FALSE(cfg) << c.uri;
    EXPECT_EQ(cfg.error().message(), c.message) << c.uri;
  }
}

// A reference without a property means present-value, number 85. Names, short forms and numbers
// meet in the same field, so av3.77 and bo0.name both give property 77.
TEST(BacnetObjectRef, Parses) {
  const struct {
    const char* text;
    uint16_t type;
    uint32_t instance, property;
    // -1 means no index, which is not the same as [0]. The field is signed and 64 bits wide so
    // that the largest index, 4294967295, stays distinct from -1.
    int64_t arrayIndex = -1;
  } cases[] = {
      {"av53", 2, 53, propPresentValue},
      {"av53.pv", 2, 53, 85},
      {"ai1.units", 0, 1, propUnits},
      {"dev1234.object-list", 8, 1234, 76},
      {"av3.77", 2, 3, 77},
      {"bo0.name", 4, 0, 77},
      {"bv4194302.description", 5, 4194302, 28},
      {"av7.4194303", 2, 7, 4194303},
      {"ao1.priority-array[8]", 1, 1, 87, 8},
      {"ao1.87[0]", 1, 1, 87, 0},
      {"dev1.object-list[4294967295]", 8, 1, 76, 4294967295},
      {"av1.status-flags", 2, 1, 111},
      {"dev9.protocol-services-supported", 8, 9, 97},
      {"msi1", 13, 1, propPresentValue},
      {"mso2.name", 14, 2, 77},
      {"msv3", 19, 3, propPresentValue},
      {"19:3", 19, 3, propPresentValue},
      {"61:1.name", 61, 1, 77},
      {"6:11", 6, 11, propPresentValue},
  };
  for (const auto& c : cases) {
    auto ref = ParseObjectRef(c.text);
    ASSERT_TRUE(ref) << c.text << ": " << ref.error().message();
    EXPECT_EQ(ref->type, c.type) << c.text;
    EXPECT_EQ(ref->instance, c.instance) << c.text;
    EXPECT_EQ(ref->property, c.property) << c.text;
    EXPECT_EQ(ref->arrayIndex, c.arrayIndex) << c.text;
  }
}

// Without a colon the type is the text before the first digit, so a bare 53 has an empty type;
// with one it is all that precedes the colon. A near miss such as status-flag gets a suggestion,
// and ao1.[1] is refused instead of falling back to present-value.
TEST(BacnetObjectRef, Refused) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"xy1",
       R"(unknown object type "xy" (ai, ao, av, bi, bo, bv, msi, mso, msv, dev, or TYPE:INSTANCE))"},
      {"AV53",
       R"(unknown object type "AV" (ai, ao, av, bi, bo, bv, msi, mso, msv, dev, or TYPE:INSTANCE))"},
      {"53",
       R"(unknown object type "" (ai, ao, av, bi, bo, bv, msi, mso, msv, dev, or TYPE:INSTANCE))"},
      {"type19:1", R"(object type must be 0-1023 (got "type19"))"},
      {"1024:0", R"(object type must be 0-1023 (got "1024"))"},
      {"dev", R"(instance must be 0-4194302 (got ""))"},
      {"av4194303", R"(instance must be 0-4194302 (got "4194303"))"},
      {"av5x", R"(instance must be 0-4194302 (got "5x"))"},
      {"av5.speed",
       R"(unknown property "speed" (a name such as present-value, pv, name, units, or a number )"
       R"(0-4194303))"},
      {"av5.-1",
       R"(unknown property "-1" (a name such as present-value, pv, name, units, or a number )"
       R"(0-4194303))"},
      {"av5.status-flag", R"(unknown property "status-flag" (did you mean status-flags?))"},
      {"av7.4294967295", R"(property must be 0-4194303 (got "4294967295"))"},
      {"ao1.87[]", R"(array index must be 0-4294967295 (got ""))"},
      {"ao1.87[4294967296]", R"(array index must be 0-4294967295 (got "4294967296"))"},
      {"ao1.[1]",
       R"(unknown property "" (a name such as present-value, pv, name, units, or a number )"
       R"(0-4194303))"},
  };
  for (const auto& c : cases) {
    auto ref = ParseObjectRef(c.text);
    ASSERT_FALSE(ref) << c.text;
    EXPECT_EQ(ref.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace korvane::bacnet
