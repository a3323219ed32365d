/*
 * Tests the parsing of register and object addresses such as "holding/0:4@f32be" into a ReadSpec,
 * and of device URIs into a ModbusURI. The tests run over tables that pair an input text with the
 * expected result or the exact error message. The accepted cases also fix the normal form: case,
 * leading zeros and left-out parts are evened out, so different spellings compare equal. The
 * rejected cases fix the limits of numbers and which of several mistakes is reported.
 */
#include "proto/addr.hpp"

#include <gtest/gtest.h>

#include "base/duration.hpp"
#include "base/url.hpp"

namespace korvane::addr {
namespace {

using namespace std::chrono_literals;
using proto::ReadSpec;

// The defaults stand for parts the text leaves out: a count of 0 means that none was given, which
// cannot clash with a real count because the parser refuses an explicit 0.
ReadSpec spec(std::string kind, uint16_t addr, uint16_t count = 0, std::string format = "",
              std::string secondary = "", std::string object = "") {
  return {std::move(kind), addr, count, std::move(format), std::move(secondary), std::move(object)};
}

// Surrounding blanks are dropped, including the no-break space U+00A0 and the ideographic space
// U+3000. Numbers are decimal even with leading zeros, so "007" is 7. The format may follow "@" or
// "$", keeps its case, and counts as absent when empty. After "raw:" any text is taken, even a
// second "@", so the split has to happen at the first one.
TEST(ParseReadSpec, Accepts) {
  // A secondary mbus address is stored with primary address 253, and a bare ID is filled up with
  // wildcards to "12345678.FFFF.FF.FF". Its letters become upper case, while the format keeps its
  // own. BACnet objects go the other way, to lower case without leading zeros: "AV053.PV" gives
  // "av53.pv". A numeric type with a short name takes that name, so "19:1" equals "msv1", while 61
  // has none and stays "61:1". An empty property after the dot is dropped.
  const std::pair<std::string, ReadSpec> cases[] = {
      {"holding/0", spec("holding", 0)},
      {"holding/0:4@f32be", spec("holding", 0, 4, "f32be")},
      {"holding/0:4$f32be", spec("holding", 0, 4, "f32be")},
      {" coil/3 ", spec("coil", 3)},
      {"\t\u00a0input/65535:1\u3000\n", spec("input", 65535, 1)},
      {"discrete/007", spec("discrete", 7)},
      {"holding/1@F32BE", spec("holding", 1, 0, "F32BE")},  // case kept; the client judges it
      {"mbus/1@raw:anything", spec("mbus", 1, 0, "raw:anything")},
      {"mbus/1@RAW:x@y", spec("mbus", 1, 0, "RAW:x@y")},
      {"holding/2@", spec("holding", 2)},
      {"mbus/0", spec("mbus", 0)},
      {"mbus/255@ud1", spec("mbus", 255, 0, "ud1")},
      {"mbus/5:2@nke", spec("mbus", 5, 2, "nke")},
      {"mbus/sec:12345678", spec("mbus", 253, 0, "", "12345678.FFFF.FF.FF")},
      {"mbus/sec:1234567f.abc.01.0e@UD2", spec("mbus", 253, 0, "UD2", "1234567F.ABC.01.0E")},
      {"mbus/sec:FFFFFFFF.FFFF.ff.FF", spec("mbus", 253, 0, "", "FFFFFFFF.FFFF.FF.FF")},
      {"bacnet/AV053.PV", spec("bacnet", 0, 0, "", "", "av53.pv")},
      {"bacnet/av53.", spec("bacnet", 0, 0, "", "", "av53")},
      {"bacnet/av53.85", spec("bacnet", 0, 0, "", "", "av53.85")},
      {"bacnet/dev4194302.Present-Value", spec("bacnet", 0, 0, "", "", "dev4194302.present-value")},
      {"bacnet/bi0.object-list", spec("bacnet", 0, 0, "", "", "bi0.object-list")},
      {"bacnet/ai1.4194303", spec("bacnet", 0, 0, "", "", "ai1.4194303")},
      {"bacnet/AO1.Priority-Array[8]", spec("bacnet", 0, 0, "", "", "ao1.priority-array[8]")},
      {"bacnet/ao1.87[16]", spec("bacnet", 0, 0, "", "", "ao1.87[16]")},
      {"bacnet/dev1.status-flags", spec("bacnet", 0, 0, "", "", "dev1.status-flags")},
      // Every object type: short names where there are some, TYPE:INSTANCE for any.
      {"bacnet/MSV1", spec("bacnet", 0, 0, "", "", "msv1")},
      {"bacnet/msi2.name", spec("bacnet", 0, 0, "", "", "msi2.name")},
      {"bacnet/19:1", spec("bacnet", 0, 0, "", "", "msv1")},
      {"bacnet/061:01.pv", spec("bacnet", 0, 0, "", "", "61:1.pv")},
      {"bacnet/1023:4194302", spec("bacnet", 0, 0, "", "", "1023:4194302")},
  };
  // Stops at the first text that fails to parse, as there is no spec to compare then. The
  // comparison covers the whole struct, so a field set by mistake also shows.
  for (const auto& [text, want] : cases) {
    auto got = ParseReadSpec(text);
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
}

// Numbers may hold decimal digits and nothing else: a sign, a "0x" prefix, an underscore or an
// inner blank is a syntax error, told apart from a value beyond 65535. Kinds are case-sensitive,
// and a near miss such as "holdng" gets a suggestion while "register" does not. The count ends at
// the format, so "f32be:2" is answered with a hint about the right order.
TEST(ParseReadSpec, Rejects) {
  // 256 would fit the address field but exceeds the mbus limit of 255. In a secondary address the
  // number of parts is checked first, then the ID, then the rest. For BACnet an unknown format is
  // reported as such before formats are refused altogether. 4194303 is one too many for an
  // instance but still a valid property number. 4294967296 no longer fits 32 bits and must give
  // the range error, not wrap around to property 0. The message quotes the object as typed, but
  // the type in lower case, as "XY1" and "xy" show.
  const std::pair<std::string, std::string> cases[] = {
      {"holding", "invalid spec: holding"},
      {"  ", "invalid spec: "},
      {"Holding/0", "unknown kind: Holding (did you mean holding?)"},
      {"holdng/0", "unknown kind: holdng (did you mean holding?)"},
      {"/0", "unknown kind: "},
      {"register/0", "unknown kind: register"},
      {"holding/0@f32be:2",
       "invalid format \"f32be:2\": count belongs before the format — "
       "KIND/ADDR[:COUNT][@FORMAT]"},
      {"holding/0@f64", "unknown format \"f64\""},
      {"holding/0@raw", "unknown format \"raw\""},
      {"holding/0:0", "count must be >= 1 (got 0)"},
      {"holding/0:", "invalid count: parsing \"\": invalid syntax"},
      {"holding/0:x", "invalid count: parsing \"x\": invalid syntax"},
      {"holding/0:65536", "invalid count: parsing \"65536\": value out of range"},
      {"holding/0:1:2", "invalid count: parsing \"1:2\": invalid syntax"},
      {"holding/65536", "invalid addr: parsing \"65536\": value out of range"},
      {"holding/", "invalid addr: parsing \"\": invalid syntax"},
      {"holding/-1", "invalid addr: parsing \"-1\": invalid syntax"},
      {"holding/+1", "invalid addr: parsing \"+1\": invalid syntax"},
      {"holding/0x10", "invalid addr: parsing \"0x10\": invalid syntax"},
      {"holding/1_0", "invalid addr: parsing \"1_0\": invalid syntax"},
      {"coil/ 3", "invalid addr: parsing \" 3\": invalid syntax"},
      {"holding/1$u16@s16", "invalid addr: parsing \"1$u16\": invalid syntax"},  // "@" goes first
      {"mbus/256", "mbus primary address 256 out of range 0-255"},
      {"mbus/1@raw", "unknown format \"raw\""},
      {"coil/sec:12345678", "secondary addressing only supported for mbus kind"},
      {"mbus/sec:1234567",
       "invalid secondary address: secondary ID must be 8 digits (got \"1234567\")"},
      {"mbus/sec:", "invalid secondary address: secondary ID must be 8 digits (got \"\")"},
      {"mbus/sec:1234567A",
       "invalid secondary address: secondary ID must contain only digits and F wildcards "
       "(got \"1234567A\")"},
      {"mbus/sec:1234.5678",
       "invalid secondary address: expected ID or ID.MFR.VER.MED (got 2 parts)"},
      {"mbus/sec:1.2.3.4.5",
       "invalid secondary address: expected ID or ID.MFR.VER.MED (got 5 parts)"},
      {"mbus/sec:12345678.AB.01.02",
       "invalid secondary address: manufacturer must be 3 letters or FFFF (got \"AB\")"},
      {"mbus/sec:12345678.A1C.01.02",
       "invalid secondary address: manufacturer letters must be A-Z (got \"A1C\")"},
      {"mbus/sec:12345678.ABC.1.02",
       "invalid secondary address: version must be 2 hex digits (got \"1\")"},
      {"mbus/sec:12345678.ABC.0G.02",
       "invalid secondary address: version must be 2 hex digits (got \"0G\")"},
      {"mbus/sec:12345678.ABC.01.+2",
       "invalid secondary address: medium must be 2 hex digits (got \"+2\")"},
      // the ID is checked before the manufacturer
      {"mbus/sec:1.AB.01.02",
       "invalid secondary address: secondary ID must be 8 digits (got \"1\")"},
      {"bacnet/av53@u16", "format not supported for bacnet (values decode by application tag)"},
      {"bacnet/av53@bogus", "unknown format \"bogus\""},
      {"bacnet/dev", "invalid bacnet object \"dev\": instance must be 0-4194302 (got \"\")"},
      {"bacnet/av4194303",
       "invalid bacnet object \"av4194303\": instance must be 0-4194302 (got \"4194303\")"},
      {"bacnet/av5x", "invalid bacnet object \"av5x\": instance must be 0-4194302 (got \"5x\")"},
      {"bacnet/XY1",
       "invalid bacnet object \"XY1\": unknown object type \"xy\" (ai, ao, av, bi, bo, bv, msi, "
       "mso, msv, dev, or TYPE:INSTANCE)"},
      {"bacnet/.pv",
       "invalid bacnet object \".pv\": unknown object type \"\" (ai, ao, av, bi, bo, bv, msi, mso, "
       "msv, dev, or TYPE:INSTANCE)"},
      {"bacnet/1024:1",
       "invalid bacnet object \"1024:1\": object type must be 0-1023 (got \"1024\")"},
      {"bacnet/av:1", "invalid bacnet object \"av:1\": object type must be 0-1023 (got \"av\")"},
      {"bacnet/61:", "invalid bacnet object \"61:\": instance must be 0-4194302 (got \"\")"},
      {"bacnet/av1.value",
       "invalid bacnet object \"av1.value\": unknown property \"value\" (a name such as "
       "present-value, pv, name, units, or a number 0-4194303)"},
      {"bacnet/av1.presnt-value",
       "invalid bacnet object \"av1.presnt-value\": unknown property \"presnt-value\" (did you "
       "mean present-value?)"},
      {"bacnet/av1.4194304",
       "invalid bacnet object \"av1.4194304\": property must be 0-4194303 (got \"4194304\")"},
      {"bacnet/av1.4294967296",
       "invalid bacnet object \"av1.4294967296\": property must be 0-4194303 (got "
       "\"4294967296\")"},
      {"bacnet/ao1.87[",
       "invalid bacnet object \"ao1.87[\": array index must end with ] (got "
       "\"87[\")"},
      {"bacnet/ao1.87[x]",
       "invalid bacnet object \"ao1.87[x]\": array index must be 0-4294967295 (got \"x\")"},
      {"bacnet/ao1.87[-1]",
       "invalid bacnet object \"ao1.87[-1]\": array index must be 0-4294967295 (got \"-1\")"},
  };
  for (const auto& [text, message] : cases) {
    auto got = ParseReadSpec(text);
    ASSERT_FALSE(got) << text;
    // The whole message is compared, because it is what tells a user how to correct the address.
    EXPECT_EQ(got.error().message(), message);
  }
}

// Parses in two steps, text to DeviceURI and then to ModbusURI, so a case can be written as plain
// text. A failure in either step comes back through the same Result.
Result<ModbusURI> parseURI(std::string_view text) {
  return ParseURI(TRY(proto::DeviceURI::Parse(text)));
}

TEST(ParseURI, Accepts) {
  struct Case {
    std::string uri;
    ModbusURI want;
  };
  // Left-out parts take defaults: unit 1, a timeout of 3 seconds and, for TCP, port 502. An empty
  // "timeout=" counts as left out, but "unit=0" is a real value and must not become 1. The scheme
  // may be in upper case. The baud rate is accepted without affecting the compared fields.
  const Case cases[] = {
      {"modbus+rtu:///dev/ttyUSB0?baud=9600&unit=2", {"rtu", "/dev/ttyUSB0", 2, 3s}},
      {"modbus+tcp://10.0.0.1:502", {"tcp", "10.0.0.1:502", 1, 3s}},
      {"MODBUS+TCP://plc.local?unit=0&timeout=500ms", {"tcp", "plc.local:502", 0, 500ms}},
      {"modbus+tcp://10.0.0.1:502?unit=255&timeout=", {"tcp", "10.0.0.1:502", 255, 3s}},
      {"modbus+rtu:///dev/ttyS1", {"rtu", "/dev/ttyS1", 1, 3s}},
  };
  for (const auto& c : cases) {
    auto got = parseURI(c.uri);
    ASSERT_TRUE(got) << c.uri << ": " << got.error().message();
    // Comparing field by field lets a failure show which part of the URI was read wrongly.
    EXPECT_EQ(got->Network, c.want.Network) << c.uri;
    EXPECT_EQ(got->Address, c.want.Address) << c.uri;
    EXPECT_EQ(got->Unit, c.want.Unit) << c.uri;
    EXPECT_EQ(got->Timeout, c.want.Timeout) << c.uri;
  }
}

// The URI itself is well formed here. It is refused in the second step, because its scheme names
// another protocol than Modbus.
TEST(ParseURI, Rejects) {
  // The values of the URI were checked where it was parsed (DeviceURI).
  const std::pair<std::string, std::string> cases[] = {
      {"mbus+rtu:///dev/ttyUSB0", "unsupported scheme: mbus+rtu"},
  };
  for (const auto& [uri, message] : cases) {
    auto got = parseURI(uri);
    ASSERT_FALSE(got) << uri;
    EXPECT_EQ(got.error().message(), message);
  }
}

}  // namespace
}  // namespace korvane::addr
