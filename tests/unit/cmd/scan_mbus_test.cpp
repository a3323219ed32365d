// The M-Bus scans' help, their wrong calls, and the text forms of what they
// find. The scans themselves run against korvane-sim in the integration tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/commands.hpp"
#include "cmd/scan/mbus_text.hpp"
#include "cmd/scan/scan.hpp"

namespace korvane::cmd {
namespace {

using ::testing::StartsWith;

// What one run of the scan gave back: its result and the text it left on each stream. The tests
// look at the three apart, because a usage error, a failed port and a help request differ in which
// of them they fill.
struct Outcome {
  Result<> result;
  std::string out, err;
};

// Runs the command in-process on string streams. The arguments start after the command's own name,
// and the texts are taken only once the run is over, so they hold all that it wrote.
Outcome scan(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  auto result = runScan(args, {out, err});
  return {std::move(result), out.str(), err.str()};
}

// The port in these URIs does not exist, so a call that slipped past the argument checks would
// fail with an "open: " error instead of the expected message.
TEST(MBusScan, WrongCallsAreUsageErrors) {
  const std::string uri = "mbus+rtu:///nonexistent/ttyUSB9";
  const std::string range = "--from and --to must be 1-250 with --from <= --to";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-q"}, "URI required"},
      {{uri, "--from", "0"}, range},
      {{uri, "--to", "251"}, range},
      {{uri, "--from", "10", "--to", "5"}, range},
      {{uri, "--timeout", "0"}, "--timeout must be above 0 (got 0s)"},
      {{uri, "--secondary", "--mask", "12345678FFFFFFF"},
       "--mask must be exactly 16 hex characters (got 15)"},
      {{uri, "--secondary", "--mask", "12345678FFFFFFFG"},
       "--mask must contain only hex characters 0-9, A-F (got \"G\")"},
      {{uri, "--secondary", "--mask", "1234567\u00e9FFFFFFF"},
       "--mask must contain only hex characters 0-9, A-F (got \"\u00e9\")"},
      // Ranges are not checked for the secondary scan, nor masks for the primary one.
      {{uri, "--secondary", "--to", "999", "--timeout", "-1s"},
       "--timeout must be above 0 (got -1s)"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome r = scan(args);
    // The error can be read only after a failure, so a success has to end the test here.
    ASSERT_FALSE(r.result) << message;
    EXPECT_EQ(r.result.error().message(), message);
    EXPECT_TRUE(isUsageError(r.result.error())) << message;
    EXPECT_EQ(r.out, "");
  }
  // With no arguments the usage text goes to the error stream; asked for with --help, it goes to
  // the output stream and the call succeeds.
  EXPECT_THAT(scan({}).err, StartsWith("Usage: korvane scan <uri> [flags]\n"));
}

TEST(MBusScan, URIsWithoutAnotherSchemeTakeTheMBusPath) {
  // The plain path is no URI at all, and a lower-case mask is fine.
  const Outcome path = scan({"/dev/ttyUSB0", "-q"});
  // A bare device path is refused as a usage error before a port is opened, even though it reaches
  // the M-Bus scan.
  ASSERT_FALSE(path.result);
  EXPECT_THAT(path.result.error().message(), StartsWith("invalid URI \"/dev/ttyUSB0\": no scheme"));
  EXPECT_TRUE(isUsageError(path.result.error()));
  // Reaching the "open: " error shows that the mask was accepted. That is a failure of the port
  // and not of the call, so it must not count as a usage error.
  const Outcome r =
      scan({"mbus+rtu:///nonexistent/ttyUSB9", "--secondary", "--mask", "12345678ffffffff", "-q"});
  ASSERT_FALSE(r.result);
  EXPECT_THAT(r.result.error().message(), StartsWith("open: "));
  EXPECT_FALSE(isUsageError(r.result.error()));
  // With -q nothing may be printed on either stream; joining the two checks both at once.
  EXPECT_EQ(r.out + r.err, "");
}

// The scheme of the URI in front of --help picks the help text, so a URI is given here although no
// port is opened for it.
TEST(MBusScan, HelpListsTheOptions) {
  const Outcome r = scan({"mbus+rtu:///dev/ttyUSB0", "--help"});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.err, "");
  // The whole text is compared, so a changed flag, default or example has to be changed here too.
  // The limits it names, 1-250, are those that the range errors above enforce.
  EXPECT_EQ(r.out,
            "Usage: korvane scan <uri> [flags]\n"
            "\n"
            "The scan mode follows the URI scheme: mbus+* (this help), modbus+*\n"
            "(unit-ID sweep), bacnet+ip (object discovery \u2014 see\n"
            "korvane scan 'bacnet+ip://\u2026' -h), wmbus+* (the wireless meters\n"
            "heard \u2014 see korvane scan 'wmbus+rtu://\u2026' -h).\n"
            "\n"
            "M-Bus:\n"
            "\n"
            "Primary scan (default):\n"
            "  Pings each address in the range with SND_NKE. Fast, shows which\n"
            "  addresses have a device.\n"
            "\n"
            "Secondary scan (--secondary):\n"
            "  Recursive wildcard search using selection frames. Discovers the full\n"
            "  secondary address of every device on the bus, even when multiple\n"
            "  devices share the same primary address.\n"
            "\n"
            "Flags:\n"
            "  -from int\n"
            "    \tStart of primary address range (1-250) (default 1)\n"
            "  -json\n"
            "    \tOutput results as JSON array\n"
            "  -mask string\n"
            "    \tSecondary address mask (16 hex chars, F=wildcard) (default "
            "\"FFFFFFFFFFFFFFFF\")\n"
            "  -q\tAlias for --quiet\n"
            "  -quiet\n"
            "    \tSuppress progress output\n"
            "  -secondary\n"
            "    \tSecondary address scan by recursive wildcard search (finds shared primary "
            "addresses)\n"
            "  -timeout duration\n"
            "    \tTimeout per address (default 500ms)\n"
            "  -to int\n"
            "    \tEnd of primary address range (1-250) (default 250)\n"
            "\n"
            "Examples:\n"
            "  korvane scan 'mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E'\n"
            "  korvane scan 'mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E' --from 1 --to 10\n"
            "  korvane scan mbus+rtu:///dev/ttyUSB0 --timeout 2s --json\n"
            "  korvane scan 'mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E' --secondary\n"
            "  korvane scan 'mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E' --secondary --mask "
            "12345678FFFFFFFF\n");
}

// A full address is 16 hex characters, cut by position into 8 for the ID, 4 for the manufacturer,
// 2 for the version and 2 for the medium. 1234567804430107 gives 12345678, 0443 (read as ABC), 01
// and 07. Text of another length, as in the last row, keeps only the address itself and the
// primary address; the parts stay empty, so the dotted form is just its three dots.
TEST(MBusScan, SecondaryHitFields) {
  const struct {
    mbus::SecondaryHit hit;
    SecondaryScanHit want;
    std::string dotted;
  } cases[] = {
      {{"1234567804430107", 5},
       {5, "1234567804430107", "12345678", "ABC", "01", "07", "water"},
       "12345678.ABC.01.07"},
      // Manufacturer bits outside A-Z and an unknown medium stay as they are.
      {{"12345678FFFF1A99", 0},
       {0, "12345678FFFF1A99", "12345678", "FFFF", "1A", "99", ""},
       "12345678.FFFF.1A.99"},
      {{"1234567800000a0a", 250},
       {250, "1234567800000a0a", "12345678", "0000", "0a", "0a", "cooling (outlet)"},
       "12345678.0000.0a.0a"},
      {{"12345678", 3}, {3, "12345678", "", "", "", "", ""}, "..."},
  };
  // Fields are compared one by one so that a failure names the one that differs.
  for (const auto& c : cases) {
    const SecondaryScanHit h = secondaryHitFrom(c.hit);
    EXPECT_EQ(h.PrimaryAddr, c.want.PrimaryAddr);
    EXPECT_EQ(h.SecondaryAddr, c.want.SecondaryAddr);
    EXPECT_EQ(h.ID, c.want.ID);
    EXPECT_EQ(h.Manufacturer, c.want.Manufacturer);
    EXPECT_EQ(h.Version, c.want.Version);
    EXPECT_EQ(h.Medium, c.want.Medium);
    EXPECT_EQ(h.MediumName, c.want.MediumName);
    // The dotted form is built from the converted hit, not from the expected one, so this covers
    // both steps together.
    EXPECT_EQ(formatSecAddr(h), c.dotted);
  }
}

// The code packs three letters into 5 bits each, with A as 1 and Z as 26. 2C2D is 11309 = 11*1024
// + 1*32 + 13, which gives K, A, M. Text that does not yield three letters comes back exactly as
// given, including its case. That holds for wrong lengths and for "+443", which has four
// characters and which a lenient number parser would accept.
TEST(MBusScan, ManufacturerCodes) {
  const std::pair<std::string, std::string> cases[] = {
      {"0443", "ABC"},  {"2C2D", "KAM"},  {"2c2d", "KAM"}, {"FFFF", "FFFF"},   {"ffff", "ffff"},
      {"6B5A", "ZZZ"},  {"6C21", "6C21"},  // a first letter value of 27 is no letter
      {"0000", "0000"}, {"0G43", "0G43"}, {"044", "044"},  {"04435", "04435"}, {"+443", "+443"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(decodeMfrHex(text), want) << text;
}

// Two spellings of one serial line must give the same text: the scheme is lower-cased, missing or
// empty settings get their defaults and the parameters are sorted by name. For a repeated name the
// first one counts, so "stop=&stop=2" is an empty stop and becomes 1. TCP URIs get no serial
// defaults, and text that is no valid URI is returned unchanged.
TEST(MBusScan, CanonicalURIs) {
  const std::pair<std::string, std::string> cases[] = {
      {"mbus+rtu:///dev/ttyUSB0", "mbus+rtu:///dev/ttyUSB0?baud=2400&data=8&parity=E&stop=1"},
      {"MBUS+RTU:///dev/ttyS1?timeout=2s&baud=9600&parity=",
       "mbus+rtu:///dev/ttyS1?baud=9600&data=8&parity=E&stop=1&timeout=2s"},
      {"mbus+rtu:///dev/ttyS1?stop=&stop=2&data=7",
       "mbus+rtu:///dev/ttyS1?baud=2400&data=7&parity=E&stop=1"},
      {"mbus+tcp://10.0.0.5:10001?timeout=1s", "mbus+tcp://10.0.0.5:10001?timeout=1s"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"mbus+rtu://a b", "mbus+rtu://a b"},
  };
  for (const auto& [uri, want] : cases) EXPECT_EQ(mbusCanonicalURI(uri), want) << uri;
}

}  // namespace
}  // namespace korvane::cmd
