// The Modbus unit scan's wrong calls and its help, and how scan hands
// Modbus URIs to it. The sweep itself runs against a simulated device in
// the integration tests.

#include "cmd/scan/scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/commands.hpp"

namespace korvane::cmd {
namespace {

using ::testing::StartsWith;

// The result of one run with the text of both streams, kept apart so that a test can tell an error
// that is returned from one that is printed.
struct Outcome {
  Result<> result;
  std::string out, err;
};

// Runs through the general scan unless told otherwise, so most tests here also cover the choice of
// the Modbus scan by URI scheme.
Outcome scan(const std::vector<std::string>& args, RunFunc run = runScan) {
  std::ostringstream out, err;
  auto result = run(args, {out, err});
  return {std::move(result), out.str(), err.str()};
}

TEST(ModbusScan, WrongCalls) {
  const std::string rtu = "modbus+rtu:///dev/ttyUSB0?baud=9600&parity=N";
  const std::string rangeMessage = "--from and --to must be 1-247 with --from <= --to";
  // The limit of 247 in the message tells that the Modbus scan was chosen, as the M-Bus one says
  // 250. The first row gets there with an upper-case scheme behind a flag. In the row with 0x10
  // the number is read as 16 and only --from=-1 is out of range; otherwise a parse error would
  // come back. A timeout of "50" has no unit, so it fails while the flags are parsed, before the
  // range is looked at.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--json", "MODBUS+TCP://10.0.0.1:502", "--from", "0"}, rangeMessage},
      {{rtu, "--from", "0"}, rangeMessage},
      {{rtu, "--to", "248"}, rangeMessage},
      {{rtu, "--from", "10", "--to", "5"}, rangeMessage},
      {{rtu, "--from=-1", "--to", "0x10"}, rangeMessage},
      {{rtu, "--timeout", "50"}, "invalid value \"50\" for flag -timeout: parse error"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome r = scan(args);
    // Stops the test on an unexpected success, since there would be no error to read below.
    ASSERT_FALSE(r.result) << message;
    EXPECT_EQ(r.result.error().message(), message);
    EXPECT_TRUE(isUsageError(r.result.error())) << message;
    EXPECT_EQ(r.out, "");
  }

  // Without a URI there is no scheme to choose by, so the Modbus scan is called directly. Its
  // usage line asks for a <modbus-uri>, where the general scan asks for a <uri>.
  const Outcome none = scan({"--quiet"}, runModbusScan);
  ASSERT_FALSE(none.result);
  EXPECT_EQ(none.result.error().message(), "URI required");
  EXPECT_TRUE(isUsageError(none.result.error()));
  EXPECT_THAT(none.err, StartsWith("Usage: korvane scan <modbus-uri> [flags]\n"));
}

// The Modbus URI in front of -h is what selects this text over the M-Bus help.
TEST(ModbusScan, HelpListsTheOptions) {
  const Outcome r = scan({"modbus+rtu:///dev/ttyUSB0", "-h"});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.err, "");
  // Compared in full, so any change to a flag or default must be repeated here. The defaults are
  // this scan's own: units 1 to 247 and 50ms for each.
  EXPECT_EQ(r.out,
            "Usage: korvane scan <modbus-uri> [flags]\n"
            "\n"
            "Modbus presence scan (modbus+rtu, modbus+tcp, modbus+rtu+tcp):\n"
            "  Sends a Read Holding (addr=0, count=1) request to each unit ID in the\n"
            "  given range. Any valid response (including exceptions) marks the unit\n"
            "  as present; a gateway's \"path unavailable\" or \"target failed to\n"
            "  respond\" (exceptions 10, 11) counts as no unit. Keeps the serial port\n"
            "  or the connection open for the full sweep. Each unit found is asked\n"
            "  for its identification (43/14): vendor, product code, revision.\n"
            "\n"
            "Flags:\n"
            "  -from int\n"
            "    \tStart of unit-ID range (1-247) (default 1)\n"
            "  -json\n"
            "    \tOutput results as JSON array\n"
            "  -q\tAlias for --quiet\n"
            "  -quiet\n"
            "    \tSuppress progress output\n"
            "  -timeout duration\n"
            "    \tRead timeout per unit ID (default 50ms)\n"
            "  -to int\n"
            "    \tEnd of unit-ID range (1-247) (default 247)\n"
            "\n"
            "Examples:\n"
            "  korvane scan 'modbus+rtu:///dev/ttyUSB0?baud=9600&parity=N'\n"
            "  korvane scan 'modbus+rtu:///dev/ttyS1?baud=19200&parity=E' --from 1 --to 32\n"
            "  korvane scan 'modbus+rtu:///dev/ttyUSB0?baud=9600&parity=N' --timeout 100ms "
            "--json\n"
            "  korvane scan modbus+tcp://192.168.1.10:502 --from 1 --to 20 --timeout 300ms\n"
            "  korvane scan modbus+rtu+tcp://192.168.1.20:4001 --timeout 200ms\n");
}

// The call itself is valid, with the range and timeout left at their defaults, so it gets as far
// as the port. Only the start of the message is checked, because the rest depends on how opening
// fails.
TEST(ModbusScan, APortThatCannotBeOpenedIsAPlainError) {
  const Outcome r = scan({"modbus+rtu:///nonexistent/ttyUSB9?baud=9600", "-q"});
  ASSERT_FALSE(r.result);
  EXPECT_THAT(r.result.error().message(), StartsWith("open: "));
  EXPECT_FALSE(isUsageError(r.result.error()));
  EXPECT_EQ(r.out, "");
  // The error is returned to the caller and not printed, and -q silences the progress, so both
  // streams stay empty.
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace korvane::cmd
