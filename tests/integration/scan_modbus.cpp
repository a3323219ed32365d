// The Modbus unit scan as users run it: korvane scan over a pseudo-terminal
// against korvane-sim and libmodbus's server, and the refusal of TCP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "integration/modbus_server.hpp"
#include "integration/support/korvane.hpp"
#include "integration/support/process.hpp"

namespace korvane::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Starts a Modbus server process, scans the URI it offers and compares exit status, table or JSON,
// and progress text. SimUnit wraps korvane-sim and builds the serial URI from its pseudo-terminal
// path, while the other peers are used through ModbusServer directly. The server object must live
// as long as its URI is scanned. Durations differ from run to run, so output that holds them is
// matched by pattern or in part and the rest as exact text.
ProcessResult scan(std::vector<std::string> args) {
  args.insert(args.begin(), "scan");
  return korvane(std::move(args));
}

// A simulated unit on a pseudo-terminal, with extra simulator options.
struct SimUnit {
  explicit SimUnit(std::vector<std::string> options)
      : sim(KORVANE_SIM, with(std::move(options)), 2) {}
  // Static because it runs in the initializer of sim, before the object is complete. It puts the
  // simulator's modbus subcommand ahead of the options.
  static std::vector<std::string> with(std::vector<std::string> options) {
    options.insert(options.begin(), "modbus");
    return options;
  }
  std::string uri() const { return "modbus+rtu://" + sim.rtuPath + "?baud=9600&parity=N"; }
  ModbusServer sim;
};

// The table as it looks when no unit tells what it is; a unit that does adds a Device column, and
// this head no longer fits.
const std::string tableHead =
    "┌──────┬───────────┬──────────┐\n"
    "│ Unit │ Status    │ Duration │\n"
    "├──────┼───────────┼──────────┤\n";
const std::string tableFoot = "└──────┴───────────┴──────────┘\n";

TEST(ModbusScan, FindsTheUnitThatAnswers) {
  SimUnit unit({"--unit", "2"});
  // No --timeout is given, so the header shows the default of 50ms, and three units make 150ms at
  // most.
  const ProcessResult r = scan({unit.uri(), "--from", "1", "--to", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Scanning Modbus unit IDs 1-3 on " + unit.uri() +
                       "\n"
                       "Timeout: 50ms/unit  |  Units: 3  |  Est. max: 150ms\n\n"
                       // no terminal: plain lines, the progress now and then
                       "Probing   1 /   3 ...\n"
                       "  [FOUND] unit   2\n"
                       "  Scan complete. Found 1 device(s).\n\n");
  const std::string head = "Found 1 Modbus device(s):\n\n" + tableHead;
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  ASSERT_TRUE(r.out.ends_with(tableFoot)) << r.out;
  // What is left between head and foot is the rows. Both checks above must have passed, or the
  // length computed here would be meaningless.
  const std::string row = r.out.substr(head.size(), r.out.size() - head.size() - tableFoot.size());
  EXPECT_TRUE(std::regex_match(row, std::regex("│   2  │ OK        │ {1,4}[0-9]{1,5}ms  │\n")))
      << row;
}

TEST(ModbusScan, ExceptionsCountAsPresentAndGarbledRepliesAsBadFrames) {
  // An exception is still an answer from the unit, so its entry looks like that of a healthy one.
  // The json texts are regex fragments, put between the array brackets below.
  const struct {
    std::vector<std::string> options;
    std::string json;
  } cases[] = {
      {{"--unit", "7", "--exception", "3=2"},
       R"(\{\n    "unit": 7,\n    "duration_ms": [0-9]+\n  \})"},
      {{"--unit", "7", "--fault", "bad-crc"},
       R"(\{\n    "unit": 7,\n    "bad_frame": true,\n    "duration_ms": [0-9]+\n  \})"},
      // An answer that names another unit is not the probed unit's.
      {{"--unit", "7", "--fault", "wrong-unit"},
       R"(\{\n    "unit": 7,\n    "bad_frame": true,\n    "duration_ms": [0-9]+\n  \})"},
  };
  for (const auto& c : cases) {
    SimUnit unit(c.options);
    // Units 6 and 8 do not exist. The pattern covers the whole output, so an entry for either of
    // them would fail.
    const ProcessResult json = scan({unit.uri(), "--from", "6", "--to", "8", "--json", "-q"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_TRUE(std::regex_match(json.out, std::regex("\\[\n  " + c.json + "\n\\]\n"))) << json.out;

    // The expected JSON decides which label the table must show. BAD CRC stands for both kinds of
    // bad frame, the reply that names another unit included.
    const bool bad = c.json.find("bad_frame") != std::string::npos;
    const ProcessResult table = scan({unit.uri(), "--from", "7", "--to", "7"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_THAT(table.out, HasSubstr(bad ? "│   7  │ BAD CRC   │" : "│   7  │ OK        │"));
    EXPECT_THAT(table.err, HasSubstr(bad ? "  [BAD CRC] unit   7\n" : "  [FOUND] unit   7\n"));
  }
}

// Without --from the scan starts at 1, the very unit this server answers for.
TEST(ModbusScan, FindsLibmodbusUnit1) {
  ModbusServer peer(KORVANE_MODBUS_PEER, {"rtu"}, 1);
  const ProcessResult r =
      scan({"modbus+rtu://" + peer.rtuPath + "?baud=9600", "--to", "3", "--quiet", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(R"(\[\n  \{\n    "unit": 1,\n    "duration_ms": [0-9]+\n  \}\n\]\n)")))
      << r.out;
}

TEST(ModbusScan, NothingFound) {
  // The simulated unit lies outside the scanned range, so the line works but no probe is answered.
  // That counts as success in both formats, with the advice kept out of the JSON.
  SimUnit unit({"--unit", "9"});
  const ProcessResult json = scan({unit.uri(), "--from", "1", "--to", "2", "--json", "-q"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");
  EXPECT_EQ(json.err, "");

  const ProcessResult text = scan({unit.uri(), "--from", "1", "--to", "2"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "No Modbus devices found.\n"
            "\n"
            "Troubleshooting:\n"
            "  - Check wiring, termination, and bias resistors\n"
            "  - Verify baud/parity/data/stop match the device\n"
            "  - Increase --timeout (e.g. 200ms) for slow devices\n");
  EXPECT_THAT(text.err, EndsWith("  Scan complete. Found 0 device(s).\n\n"));
}

TEST(ModbusScan, RefusesBadRanges) {
  // One range starts below the lowest unit and one runs backwards. Both are refused with nothing
  // but the range message, so the port need not exist.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"modbus+rtu:///dev/ttyUSB0", "--from", "0"},
       "--from and --to must be 1-247 with --from <= --to"},
      {{"modbus+rtu:///dev/ttyUSB0", "--from", "10", "--to", "5"},
       "--from and --to must be 1-247 with --from <= --to"},
  };
  for (const auto& [args, message] : cases) {
    const ProcessResult r = scan(args);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvane: scan: " + message + "\nRun 'korvane help scan' for usage.\n");
  }
}

// On a serial line: the unit that tells what it is, and the dead one
// among the units of the bus that never answers.
TEST(ModbusScan, ShowsWhatEachUnitFoundSaysItIs) {
  // Of the four units probed, 2 is on the bus but silent and 4 is not there, which leaves 1 and 3.
  // The three parts of the identity are joined by blanks in the Device column.
  SimUnit bus({"--units", "1-3", "--dead-unit", "2", "--ident", "Acme,AM-1,1.0"});
  const ProcessResult r = scan({bus.uri(), "--from", "1", "--to", "4", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Found 2 Modbus device(s):"));
  EXPECT_THAT(r.out, HasSubstr("│ Unit │ Status    │ Duration │ Device        │\n"));
  const std::regex row("│   ([13])  │ OK        │ +[0-9]+ms  │ Acme AM-1 1.0 │\n");
  // Counts the matching rows: one for each of units 1 and 3, both with the full identity.
  EXPECT_EQ(
      std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), row), std::sregex_iterator()),
      2)
      << r.out;
}

// Units behind a Modbus TCP gateway and behind an RTU-over-TCP converter
// (pymodbus with its socket and RTU framers): the same sweep, table and JSON.
TEST(ModbusScan, FindsTheUnitsBehindAGateway) {
  for (const std::string framer : {"socket", "rtu"}) {
    ModbusServer gateway(
        "/usr/bin/python3",
        {KORVANE_PYMODBUS_PEER, framer, "--unit", "7", "--ident", "Acme Meters,AM-200,2.1"}, 1);
    // The scheme has to fit the framer, as the two wrap the same request differently on the TCP
    // connection.
    const std::string uri =
        (framer == "socket" ? "modbus+tcp://" : "modbus+rtu+tcp://") + gateway.tcpAddress;
    const ProcessResult r =
        scan({uri, "--from", "5", "--to", "9", "--timeout", "300ms", "--json", "-q"});
    ASSERT_EQ(r.status, 0) << framer << ": " << r.err;
    // The vendor must follow the unit number directly, which leaves no room for a bad_frame entry
    // between them.
    EXPECT_THAT(r.out, HasSubstr(R"("unit": 7,)"
                                 "\n    \"vendor_name\": \"Acme Meters\",\n    \"product_code\": "
                                 "\"AM-200\",\n    \"revision\": \"2.1\",\n"))
        << framer << r.out;
    // Each entry is one flat object, so a single opening brace means that units 5, 6, 8 and 9 were
    // not reported.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), 1) << r.out;
    const ProcessResult table = scan({uri, "--from", "7", "--to", "7", "--timeout", "300ms", "-q"});
    // The column grows with its content: "Acme Meters AM-200 2.1" has 22 characters, and the
    // heading is padded to the same width.
    EXPECT_THAT(table.out, HasSubstr("│ Unit │ Status    │ Duration │ Device                 │\n"));
    EXPECT_THAT(table.out, HasSubstr(" │ Acme Meters AM-200 2.1 │\n")) << table.out;
  }
}

}  // namespace
}  // namespace korvane::test
