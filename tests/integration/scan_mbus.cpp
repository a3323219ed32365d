// The M-Bus scans as users run them: korvane scan against korvane-sim's
// meters over a pseudo-terminal and through its gateway, the follow-up
// commands it prints run as printed, and a port that goes away mid-scan.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

#include "integration/mbus_sim_process.hpp"
#include "integration/support/korvane.hpp"
#include "integration/support/process.hpp"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs the korvane binary on simulated buses and checks exit status, results on standard output
// and progress or errors on standard error, largely as exact text. A test starts an MBusSim,
// builds a URI from its rtu or tcp member and hands it to scan, which puts the subcommand in front
// and allows 60 seconds. The sim must stay alive while its URI is in use, so scopes decide which
// bus a command meets. Commands printed by one run are fed back into korvane to show that they
// work. The unplugging test ends its sim on purpose during a run, and the wrong calls need no sim.
ProcessResult scan(std::vector<std::string> args) {
  args.insert(args.begin(), "scan");
  return korvane(std::move(args), 60s);
}

// The URI as the scan prints it in its suggested commands, with the serial settings spelled out.
// It is compared as text, so the order of the parameters matters as much as their values.
std::string canonical(const MBusSim& sim) {
  return "mbus+rtu://" + sim.rtu + "?baud=2400&data=8&parity=E&stop=1";
}

// Four meters give three rows: the two at address 4 answer the same probe together, which shows as
// one collision, not as two devices.
TEST(MBusScan, PrimaryScanFindsMetersAndACollision) {
  MBusSim sim({"--meter", "primary=1,id=11111111", "--meter", "primary=3,id=33333333", "--meter",
               "primary=4,id=44444441", "--meter", "primary=4,id=44444442"});
  const std::string uri = "mbus+rtu://" + sim.rtu;
  // Five addresses at 300ms each make the 1.5s the header announces as the longest run.
  const ProcessResult r = scan({uri, "--from", "1", "--to", "5", "--timeout", "300ms"});
  ASSERT_EQ(r.status, 0) << r.err;

  // Addresses 2 and 5 stay silent and get no line. The collision counts as a device, so 1, 3 and 4
  // make the total of 3.
  std::string err = "Scanning M-Bus primary addresses 1-5 on " + uri +
                    "\nTimeout: 300ms/addr  |  Addresses: 5  |  Est. max: 1.5s\n\n";
  // Standard error is no terminal: plain lines, the progress at most every
  // few seconds, so no "\r" lands in a log.
  err +=
      "Probing   1 /   5 (  1-  5) ...\n"
      "  [FOUND] address   1\n"
      "  [FOUND] address   3\n"
      "  [COLLISION] address   4\n"
      "  Scan complete. Found 3 device(s).\n\n";
  EXPECT_EQ(r.err, err);

  const std::string quoted = "'" + canonical(sim) + "'";
  // The whole output must match, so a suggested read of address 4, where two meters would answer,
  // fails the test. Durations vary and are held only to their five columns. The URI is matched
  // loosely here because its "+" and "?" mean something else in a regex; the exact commands are
  // checked below.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Found 3 M-Bus device\\(s\\):\n\n"
                                                 "┌─────────┬───────────┬──────────┐\n"
                                                 "│ Address │ Status    │ Duration │\n"
                                                 "├─────────┼───────────┼──────────┤\n"
                                                 "│    1    │ OK        │ [ 0-9]{5}ms  │\n"
                                                 "│    3    │ OK        │ [ 0-9]{5}ms  │\n"
                                                 "│    4    │ COLLISION │ [ 0-9]{5}ms  │\n"
                                                 "└─────────┴───────────┴──────────┘\n\n"
                                                 "Next steps:\n"
                                                 "  Read a device:\n"
                                                 "    korvane cat [^\n]+ mbus/1\n"
                                                 "    korvane cat [^\n]+ mbus/3\n"
                                                 "\n"
                                                 "  Resolve collisions with secondary scan:\n"
                                                 "    korvane scan [^\n]+ --secondary\n")))
      << r.out;
  EXPECT_THAT(r.out, HasSubstr("    korvane cat " + quoted + " mbus/3\n"));
  EXPECT_THAT(r.out, HasSubstr("    korvane scan " + quoted + " --secondary\n"));
  // The suggested read works as printed.
  const ProcessResult read = korvane({"cat", canonical(sim), "mbus/3"});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_THAT(read.out, HasSubstr(R"("id":"33333333")"));

  // Starting at 3 leaves the meter at 1 out. The collision key appears only where it is true, so
  // address 3 goes straight from its address to its duration.
  const ProcessResult json =
      scan({uri, "--from", "3", "--to", "5", "--timeout", "300ms", "--json", "-q"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  EXPECT_TRUE(std::regex_match(
      json.out, std::regex(R"(\[\n  \{\n    "address": 3,\n    "duration_ms": \d+\n  \},)"
                           R"(\n  \{\n    "address": 4,\n    "collision": true,)"
                           R"(\n    "duration_ms": \d+\n  \}\n\]\n)")))
      << json.out;

  // Finding nothing is a success, and the JSON is an empty array rather than no output, so a
  // script can still parse it. Joining the two streams checks in one go that --quiet, the long
  // form of -q, adds no progress text.
  const ProcessResult none =
      scan({uri, "--from", "6", "--to", "7", "--timeout", "200ms", "--json", "--quiet"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out + none.err, "[]\n");
  // Without --to the range runs up to 250, the highest address allowed, so this probes one address
  // alone.
  const ProcessResult noneText = scan({uri, "--from", "250", "--timeout", "200ms", "-q"});
  ASSERT_EQ(noneText.status, 0) << noneText.err;
  EXPECT_EQ(noneText.err, "");
  const std::string quotedURI = "'" + uri + "'";
  // The URI comes back here as it was given, not in the canonical form; the settings that were in
  // effect stand in the brackets instead.
  EXPECT_EQ(noneText.out, "No M-Bus devices found at primary addresses 250-250 on " + quotedURI +
                              " (at 2400 8E1, 200ms per address).\n"
                              "\n"
                              "Troubleshooting:\n"
                              "  - Check wiring and power\n"
                              "  - Verify serial settings (baud/parity) with: korvane diagnose " +
                              quotedURI +
                              " --address <addr>\n"
                              "  - Try --timeout 2s for slow devices\n");
}

// The search fixes the ID digit by digit, ten probes a position, and goes deeper where meters
// collide. The two IDs that begin with 123 collide on 1, 12 and 123 and part at the fourth digit,
// 4 against 9, which makes 4 x 10 = 40 probes. The ID that begins with 5 is alone from the first
// digit. It is still listed last, since the branch under 1 is finished before 5 is probed.
TEST(MBusScan, SecondaryScanFindsMetersThatShareAPrimaryAddress) {
  MBusSim sim({"--meter", "primary=7,id=12345678,man=ABC,ver=01,med=07,profile=water", "--meter",
               "primary=7,id=12399999,man=KAM,med=04", "--meter",
               "primary=3,id=55555555,man=XYZ,ver=2A,med=99"});
  const std::string uri = "mbus+rtu://" + sim.rtu;
  const ProcessResult r = scan({uri, "--secondary", "--timeout", "100ms"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A secondary address is ID, manufacturer, version and medium in hex. The manufacturer packs
  // three letters at five bits each, A being 1: ABC is 1 x 1024 + 2 x 32 + 3 = 1091, or 0443. The
  // second meter is given no version and reports 01. Medium 99 has no name, which leaves the blank
  // before the closing bracket.
  EXPECT_EQ(r.err,
            "Secondary address scan on " + uri +
                "\nMask: FFFFFFFFFFFFFFFF  |  Timeout: 100ms/probe\n\n"
                "Searching: 1 probes, 0 meter(s) found, 0s elapsed\n"
                "  [FOUND] 1234567804430107  (primary=7 ID=12345678 MFR=ABC VER=01 MED=07 water)\n"
                "  [FOUND] 123999992C2D0104  (primary=7 ID=12399999 MFR=KAM VER=01 MED=04 heat)\n"
                "  [FOUND] 55555555633A2A99  (primary=3 ID=55555555 MFR=XYZ VER=2A MED=99 )\n"
                "\n  Scan complete. Found 3 device(s) in 40 probes.\n\n");
  const std::string quoted = "'" + canonical(sim) + "'";
  // The suggested reads use the secondary address with its parts set apart by dots and the
  // manufacturer as letters, because mbus/7 would reach both meters that share address 7.
  EXPECT_EQ(r.out,
            "Found 3 M-Bus device(s):\n\n"
            "┌─────────┬──────────────────┬──────────────┬──────────────┬─────────┬────────────────"
            "──────┐\n"
            "│ Primary │ Secondary Addr   │ ID           │ Manufacturer │ Version │ Medium         "
            "      │\n"
            "├─────────┼──────────────────┼──────────────┼──────────────┼─────────┼────────────────"
            "──────┤\n"
            "│    7    │ 1234567804430107 │ 12345678     │ ABC          │ 01      │ 07 (water)     "
            "      │\n"
            "│    7    │ 123999992C2D0104 │ 12399999     │ KAM          │ 01      │ 04 (heat)      "
            "      │\n"
            "│    3    │ 55555555633A2A99 │ 55555555     │ XYZ          │ 2A      │ 99             "
            "      │\n"
            "└─────────┴──────────────────┴──────────────┴──────────────┴─────────┴────────────────"
            "──────┘\n"
            "\nNext: read a device by secondary address with\n"
            "  korvane cat " +
                quoted +
                " mbus/sec:12345678.ABC.01.07\n"
                "  korvane cat " +
                quoted +
                " mbus/sec:12399999.KAM.01.04\n"
                "  korvane cat " +
                quoted + " mbus/sec:55555555.XYZ.2A.99\n");
  // One of the two meters at 7, read as offered.
  const ProcessResult read = korvane({"cat", canonical(sim), "mbus/sec:12399999.KAM.01.04"});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_THAT(read.out, HasSubstr(R"("id":"12399999")"));
}

// Through the gateway, with a URI the printed command must quote with care;
// the mask names one meter, so the search makes a single probe. The
// gateway serves one client at a time: each run has a bus of its own.
TEST(MBusScan, SecondaryScanThroughTheGateway) {
  // Port 0 leaves the choice of a free port to the system; each sim tells its own in tcp.
  const std::vector<std::string> bus = {"--tcp", "0", "--meter",
                                        "primary=9,id=12345678,man=ABC,ver=01,med=07"};
  // Outlives the first bus, since the command printed there is run against the second.
  std::string line;
  {
    MBusSim sim(bus);
    // The apostrophe would end a single-quoted shell word. The printed command must close the
    // quote, add an escaped apostrophe and open the quote again, which gives it'\''s.
    const std::string uri = "mbus+tcp://" + sim.tcp + "?address=it's";
    const ProcessResult r = scan({uri, "--secondary", "--mask", "1234567804430107", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    line =
        "  korvane cat 'mbus+tcp://" + sim.tcp + "?address=it'\\''s' mbus/sec:12345678.ABC.01.07\n";
    ASSERT_THAT(r.out, HasSubstr(line));
  }
  {
    // The line runs in a shell as printed (on a bus at another port).
    MBusSim sim(bus);
    // Only the host and port, up to the "?", are swapped for those of the new bus; the quoting
    // under test stays as printed.
    const size_t port = line.find("127.0.0.1:");
    line.replace(port, line.find('?') - port, sim.tcp);
    // The first nine characters are two spaces and the name korvane. Dropping them puts the path
    // of the binary under test in place of a name the shell would have to look up.
    const ProcessResult read = runProcess(
        "/bin/sh", {.args = {"-c", std::string(KORVANE_BIN) + line.substr(9)}, .timeout = 30s});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_THAT(read.out, HasSubstr(R"("id":"12345678")"));
  }
  MBusSim sim(bus);
  // The mask leaves the medium open with ff, in lower case, and the scan must fill in the 07 the
  // meter reports.
  const ProcessResult json =
      scan({"mbus+tcp://" + sim.tcp, "--secondary", "--mask", "12345678044301ff", "--json", "-q"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "[\n  {\n    \"primary_addr\": 9,\n    \"secondary_addr\": \"1234567804430107\",\n"
            "    \"id\": \"12345678\",\n    \"manufacturer\": \"ABC\",\n    \"version\": \"01\",\n"
            "    \"medium\": \"07\",\n    \"medium_name\": \"water\"\n  }\n]\n");
}

// The addresses a primary scan's JSON lists, a collision marked with "!".
std::vector<std::string> primaryHits(const std::string& json) {
  std::vector<std::string> hits;
  // The collision line is optional in the pattern, so a second group that matched is what marks
  // the hit: address 5 with that line becomes "5!", address 2 without it stays "2".
  const std::regex entry(R"re("address": (\d+),\n(    "collision": true,\n)?)re");
  for (std::sregex_iterator it(json.begin(), json.end(), entry), end; it != end; ++it) {
    hits.push_back((*it)[1].str() + ((*it)[2].matched ? "!" : ""));
  }
  return hits;
}

// A level converter that sends every byte back, on the serial line and
// behind the gateway alike: the scans find exactly the meters there are.
TEST(MBusScan, AnEchoingLineHoldsExactlyItsMeters) {
  // One simulator offers the same meters on both its serial line and its gateway, so both scans
  // must give the same lists.
  MBusSim sim({"--rtu", "--tcp", "0", "--echo", "--meter", "primary=2,id=22222222", "--meter",
               "primary=5,id=51111111", "--meter", "primary=5,id=52222222"});
  for (const std::string& uri : {"mbus+rtu://" + sim.rtu, "mbus+tcp://" + sim.tcp}) {
    SCOPED_TRACE(uri);
    const ProcessResult primary =
        scan({uri, "--from", "1", "--to", "8", "--timeout", "200ms", "--json", "-q"});
    ASSERT_EQ(primary.status, 0) << primary.err;
    // A scan that took its own echoed request for an answer would list silent addresses too; the
    // exact list rules that out.
    EXPECT_EQ(primaryHits(primary.out), (std::vector<std::string>{"2", "5!"})) << primary.out;

    const ProcessResult secondary =
        scan({uri, "--secondary", "--timeout", "200ms", "--json", "-q"});
    ASSERT_EQ(secondary.status, 0) << secondary.err;
    std::vector<std::string> found;
    // The pattern holds a bracket followed by a quote, which would end a plain raw string, hence
    // the re delimiter.
    const std::regex id(R"re("id": "(\d+)")re");
    for (std::sregex_iterator it(secondary.out.begin(), secondary.out.end(), id), end; it != end;
         ++it) {
      found.push_back((*it)[1]);
    }
    // The two meters at primary address 5 collide on the first digit and part at the second, 1
    // against 2.
    EXPECT_EQ(found, (std::vector<std::string>{"22222222", "51111111", "52222222"}))
        << secondary.out;
  }
}

// The adapter goes away mid-scan (here: the simulator ends): the scan stops
// at once with an error, and what it found before still goes out.
TEST(MBusScan, APortThatVanishesEndsTheScan) {
  // The message for the primary scan stops before the address, which depends on how far the scan
  // got. The text in found belongs to the meter at address 1, which is probed well before the bus
  // goes away.
  const struct {
    bool gateway;
    std::vector<std::string> options;
    std::string found;
    std::string message;
  } cases[] = {
      {false,
       {"--timeout", "100ms"},
       "│    1    │ OK        │",
       "korvane: scan: serial line lost at address "},
      // Ten probes of the first digit outlast the unplugging.
      {false,
       {"--secondary", "--timeout", "400ms"},
       "│    1    │ 10000001",
       "korvane: scan: serial line lost during the secondary scan, check the adapter and its "
       "cable: "},
      // A gateway that goes away cuts the connection.
      {true, {"--timeout", "100ms"}, "│    1    │ OK        │", " closed the connection: EOF"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> bus = {"--meter", "primary=1,id=10000001"};
    if (c.gateway) bus.insert(bus.begin(), {"--tcp", "0"});
    // Held in an optional so that it can be ended while korvane is still running.
    auto sim = std::make_optional<MBusSim>(bus);
    std::vector<std::string> args = {
        "scan", c.gateway ? "mbus+tcp://" + sim->tcp : "mbus+rtu://" + sim->rtu};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // From here until the join the sim belongs to this thread. The URI was copied into args
    // beforehand, so the main thread need not touch the sim while it is being destroyed.
    std::thread unplug([&sim] {
      std::this_thread::sleep_for(2s);
      sim.reset();
    });
    // Unnoticed, the loss would end the scan as if the rest of the bus were
    // silent, with status 0.
    const ProcessResult r = korvane(args, 20s);
    // Comes before the checks and the next round, because the thread refers to this round's sim
    // and a thread destroyed unjoined terminates the program.
    unplug.join();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.out, HasSubstr(c.found));
  }
}

TEST(MBusScan, WrongCallsExitWithStatus2) {
  // The device is never a real bus, as these calls must fail on their arguments. The mask has the
  // full 16 characters, so its last one, the G, is all that is wrong with it.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "URI required"},
      {{"mbus+rtu:///dev/null", "--from", "0"},
       "--from and --to must be 1-250 with --from <= --to"},
      {{"mbus+rtu:///dev/null", "--secondary", "--mask", "12345678FFFFFFFG"},
       "--mask must contain only hex characters 0-9, A-F (got \"G\")"},
  };
  for (const auto& [args, message] : cases) {
    const ProcessResult r = scan(args);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_THAT(r.err,
                HasSubstr("korvane: scan: " + message + "\nRun 'korvane help scan' for usage.\n"));
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace korvane::test
