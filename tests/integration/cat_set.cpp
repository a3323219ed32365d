// cat and set as users run them: the korvane binary against libmodbus's
// server over TCP and over a pseudo-terminal, and against korvane-sim.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "integration/modbus_server.hpp"
#include "integration/support/korvane.hpp"
#include "integration/support/process.hpp"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Registers 0-1 hold 20.5 as f32be, 10-11 a quiet NaN; coils 0-2 are 1 0 1.
const std::vector<std::string> peerValues = {
    "--set", "holding:0=0x41A4,0", "--set", "holding:10=0x7FC0,0", "--set", "coils:0=1,0,1"};

// The network comes first, followed by the "--set" pairs, so that every server the fixture starts
// holds the same values.
std::vector<std::string> peerArgs(const std::string& network) {
  std::vector<std::string> args = {network};
  args.insert(args.end(), peerValues.begin(), peerValues.end());
  return args;
}

// The output lines with their "ts" value checked and taken out, so the rest
// compares byte for byte.
std::string withoutTimestamps(const std::string& out) {
  // Static, so the pattern is compiled once per run. It includes the closing brace and the
  // newline, so a timestamp matches only as the last key of its line. The fraction may have one to
  // nine digits or be absent, and the zone is Z or an offset.
  static const std::regex ts(
      R"re(,"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)"\}\n)re");
  // The match swallowed the end of the line, so "}\n" is put back: {"spec":…,"ts":"…"} becomes
  // {"spec":…}.
  std::string rest = std::regex_replace(out, ts, "}\n");
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), std::count(out.begin(), out.end(), '\n'));
  // This is what checks the timestamps: one in another form or another position is not matched
  // above, stays in the text and fails here.
  EXPECT_EQ(rest.find("\"ts\""), std::string::npos) << out;
  return rest;
}

// Runs each test once per transport, with "tcp" or "rtu" as the parameter. GoogleTest builds a new
// fixture for every test, so each has its own server and the registers written by one test are not
// seen by the next.
class CatLibmodbus : public ::testing::TestWithParam<std::string> {
 protected:
  // The server must be running before the body reads its address or its terminal path, which holds
  // because `peer` is built in the initializer list and `uri` is assigned in the body. The rtu URI
  // names no unit.
  CatLibmodbus() : peer(KORVANE_MODBUS_PEER, peerArgs(GetParam()), 1) {
    uri = GetParam() == "tcp" ? "modbus+tcp://" + peer.tcpAddress + "?unit=1"
                              : "modbus+rtu://" + peer.rtuPath + "?baud=9600";
  }
  ModbusServer peer;
  std::string uri;
};

// Pins the complete output, key order included. The f32le line shows that "read" keeps the bytes
// as they came, 41 a4 00 00, while "decoded" shows them in the order used for the value, 00 00 a4
// 41. Without a format, a holding register gets no "decoded" at all.
TEST_P(CatLibmodbus, PrintsOneJSONLinePerAddress) {
  const ProcessResult r = korvane(
      {"cat", uri, "holding/0@f32be", "holding/0@f32le", "coil/0:3", "coil/0", "holding/0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string floatBits = "01000001 10100100 00000000 00000000";
  // A device reading one coil clears the unused bits of its byte; all 8 are shown.
  EXPECT_EQ(
      withoutTimestamps(r.out),
      R"({"spec":{"kind":"holding","addr":0,"format":"f32be"},)"
      R"("read":{"bytes":"41 a4 00 00","bits":")" +
          floatBits +
          R"("},)"
          R"("decoded":{"format":"f32be","bytes":"41 a4 00 00","bits":")" +
          floatBits +
          R"(","value":20.5}})"
          "\n"
          R"({"spec":{"kind":"holding","addr":0,"format":"f32le"},)"
          R"("read":{"bytes":"41 a4 00 00","bits":")" +
          floatBits +
          R"("},)"
          R"("decoded":{"format":"f32le","bytes":"00 00 a4 41",)"
          R"("bits":"00000000 00000000 10100100 01000001","value":5.8923e-41}})"
          "\n"
          R"({"spec":{"kind":"coil","addr":0,"count":3},"read":{"bytes":"05","bits":"101"},)"
          R"("decoded":{"value":true,"values":[true,false,true]}})"
          "\n"
          R"({"spec":{"kind":"coil","addr":0},"read":{"bytes":"01","bits":"1"},)"
          R"("decoded":{"value":true,"values":[true]}})"
          "\n"
          R"({"spec":{"kind":"holding","addr":0},"read":{"bytes":"41 a4","bits":"01000001 10100100"}})"
          "\n");
}

// A count that holds several values of the format decodes every one; the
// first stays "value", as for a single one. A NaN anywhere in it refuses
// the address by its name as typed.
TEST_P(CatLibmodbus, ABlockReadDecodesEveryValue) {
  // Four registers hold two f32be values, so 0:4 gives 20.5 and 0, while 0:3 as u16 gives 16804
  // (0x41A4), 0 and 0. Address 8:4 covers registers 8 to 11, so its first value is a valid 0 and
  // only the second is the NaN.
  const ProcessResult r =
      korvane({"cat", uri, "holding/0:4@f32be", "holding/0:3@u16", "holding/8:4@F32BE"});
  EXPECT_EQ(r.status, 1);
  const std::string out = withoutTimestamps(r.out);
  EXPECT_THAT(out, HasSubstr(R"("value":20.5,"values":[20.5,0]})"));
  EXPECT_THAT(out, HasSubstr(R"("value":16804,"values":[16804,0,0]})"));
  // The format keeps its capitals as typed, and the raw bytes cover the whole block, not just the
  // value that was refused.
  EXPECT_EQ(r.err,
            "korvane: cat: read holding/8:4@F32BE: decoded value is NaN (non-finite); "
            "format=F32BE, raw-bytes=00 00 00 00 7f c0 00 00\n");
}

TEST_P(CatLibmodbus, RefusesANonFiniteValueAfterTheEarlierLines) {
  const ProcessResult r = korvane({"cat", uri, "holding/0@f32be", "holding/10@f32be"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, StartsWith(R"({"spec":{"kind":"holding","addr":0,"format":"f32be"})"));
  // The refused address leaves no partial line on stdout; its bytes appear only in the error.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(r.err,
            "korvane: cat: read holding/10@f32be: decoded value is NaN (non-finite); "
            "format=f32be, raw-bytes=7f c0 00 00\n");
}

// Every value read is printed; the address that failed is named, exit 1.
TEST_P(CatLibmodbus, ReadFailuresNameTheAddresses) {
  // The failing address stands between two good ones, so the second output line proves that cat
  // goes on after a server's exception and still exits with 1.
  const ProcessResult r =
      korvane({"cat", uri, "holding/20@s16", "holding/9999:5", "holding/22@s16"});
  EXPECT_EQ(r.status, 1);
  const std::string out = withoutTimestamps(r.out);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_THAT(out, StartsWith(R"({"spec":{"kind":"holding","addr":20,"format":"s16"},)"));
  EXPECT_THAT(out, HasSubstr(R"({"spec":{"kind":"holding","addr":22,"format":"s16"},)"));
  EXPECT_EQ(r.err,
            "korvane: cat: read holding/9999:5: modbus exception (FC03): code 2 (Illegal Data "
            "Address)\n");
}

// The read requests libmodbus served, as "read fc3 100+10", until it is quiet.
std::vector<std::string> servedReads(ModbusServer& peer) {
  std::vector<std::string> lines;
  // An empty line means that nothing arrived within 200 ms, which ends the loop. Each call
  // therefore waits at least that long, and it also empties the queue for the next count.
  for (std::string l; !(l = peer.nextLine(std::chrono::milliseconds(200))).empty();) {
    lines.push_back(l);
  }
  return lines;
}

// A meter's 20 addresses: ten u16 at 100-109, five f32be at 200-208, five
// s16 at 220, 221, 223, 225, 226. Counted on the server's side: contiguous
// runs are 5 requests, bridging one-register gaps 3; the same register twice
// is asked once; every value is the one its address holds alone.
TEST_P(CatLibmodbus, NeighbouringAddressesShareARequest) {
  std::vector<std::string> meter;
  for (int a = 100; a < 110; ++a) meter.push_back(fmt::format("holding/{}@u16", a));
  // Each f32be takes two registers, hence the step of 2; the last one, at 208, reaches register
  // 209.
  for (int a = 200; a < 210; a += 2) meter.push_back(fmt::format("holding/{}@f32be", a));
  for (int a : {220, 221, 223, 225, 226}) meter.push_back(fmt::format("holding/{}@s16", a));
  // The runs are 100-109, 200-209, 220-221, 223 and 225-226, so five requests. A gap of 1 bridges
  // registers 222 and 224, which joins the last three runs and leaves three. In the coil case 0:2
  // and 2 form one run, and 9 is too far away.
  const struct {
    std::string query;
    std::vector<std::string> addrs;
    size_t requests;
  } cases[] = {
      {"", meter, 5},
      {"merge_gap=1", meter, 3},
      {"", {"holding/100@u16", "holding/100@u16"}, 1},
      {"", {"coil/0:2", "coil/2", "coil/9"}, 2},
  };
  // A separate server is started because the fixture's own is not run with "--log-reads" and does
  // not hold the meter's values.
  std::vector<std::string> args = {GetParam(), "--log-reads"};
  // Each register gets a different value, from -300 at 100 to 603 at 229, so a merged answer cut
  // up at the wrong offset changes the output. The gaps between the meter's addresses are filled
  // too.
  for (int a = 100; a < 230; ++a) {
    args.insert(args.end(), {"--set", fmt::format("holding:{}={}", a, a * 7 - 1000)});
  }
  args.insert(args.end(), {"--set", "coils:0=1,0,1,1,0,0,0,0,0,1"});
  ModbusServer logging(KORVANE_MODBUS_PEER, args, 1);
  const std::string base = GetParam() == "tcp" ? "modbus+tcp://" + logging.tcpAddress + "?unit=1"
                                               : "modbus+rtu://" + logging.rtuPath + "?baud=9600";
  for (const auto& c : cases) {
    // The base URI already has a query, so a further option is joined with "&".
    std::vector<std::string> cat = {"cat", base + (c.query.empty() ? "" : "&" + c.query)};
    cat.insert(cat.end(), c.addrs.begin(), c.addrs.end());
    const ProcessResult merged = korvane(cat);
    ASSERT_EQ(merged.status, 0) << merged.err;
    // The requests must be counted before the single reads below, which the same server logs as
    // well.
    EXPECT_EQ(servedReads(logging).size(), c.requests) << c.query << " " << c.addrs[0];
    std::string alone;
    // Each address is read by a process of its own, so nothing can be merged. Joining the outputs
    // in argument order also requires the merged run to print its lines in that order.
    for (const std::string& a : c.addrs) alone += korvane({"cat", base, a}).out;
    // Throws away the log of the single reads; otherwise they would be counted in the next case.
    servedReads(logging);
    EXPECT_EQ(withoutTimestamps(merged.out), withoutTimestamps(alone)) << c.addrs[0];
  }
}

TEST_P(CatLibmodbus, SetWritesEachPairAndCatReadsItBack) {
  // Each pair and what the server's registers hold after it.
  const std::pair<std::string, std::string> pairs[] = {
      {"holding/10@u16=1234", "wrote holding 10: 04d2"},
      {"coil/0:3=011", "wrote coils 0: 0 1 1"},
      {"coil/3:3=1,0,1", "wrote coils 3: 1 0 1"},
      {"coil/0=on", "wrote coils 0: 1"},
      {"holding/20@f32be=21.5", "wrote holding 20: 41ac 0000"},
      {"holding/55@s16=-5", "wrote holding 55: fffb"},
      {"holding/76:3=1,2,3", "wrote holding 76: 0001 0002 0003"},
      {"holding/60:4@f32be=1.5,-2", "wrote holding 60: 3fc0 0000 c000 0000"},
      {"holding/74@u32=1.7", "wrote holding 74: 0000 0002"},
      {"holding/53=21.5", "wrote holding 53: 0016"},
  };
  std::vector<std::string> args = {"set", uri};
  std::string confirmed;
  for (const auto& [pair, wrote] : pairs) {
    args.push_back(pair);
    // The confirmation repeats the pair as typed, split at its first "=", and not the stored
    // number: "OK holding/74@u32 = 1.7".
    confirmed +=
        "OK " + pair.substr(0, pair.find('=')) + " = " + pair.substr(pair.find('=') + 1) + "\n";
  }
  const ProcessResult r = korvane(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, confirmed);
  EXPECT_EQ(r.err, "");
  // Reads one line per pair in the order sent. The server's own record shows that the right
  // registers were written, which the client's "OK" alone does not.
  for (const auto& [pair, wrote] : pairs) EXPECT_EQ(peer.nextLine(), wrote) << pair;

  const ProcessResult back =
      korvane({"cat", uri, "holding/20@f32be", "coil/0:6", "holding/10@u16"});
  ASSERT_EQ(back.status, 0) << back.err;
  const std::string out = withoutTimestamps(back.out);
  EXPECT_THAT(out, HasSubstr(R"("value":21.5})"));
  // Three writes combine here: 011 to coils 0-2, then 101 to coils 3-5, then coil 0 switched on,
  // which turns 011101 into 111101.
  EXPECT_THAT(out, HasSubstr(R"("bits":"111101")"));
  EXPECT_THAT(out, HasSubstr(R"("value":1234})"));
}

// A value the format cannot hold, or a count the values do not fill, is
// refused before anything goes out.
TEST_P(CatLibmodbus, SetRefusesWritesThatWouldNotBeWhatWasTyped) {
  const std::pair<std::string, std::string> cases[] = {
      {"holding/72@f32be=1e39", "value 1e39 out of range for f32be (±3.40282e+38)"},
      {"holding/80:3@u16=7", "holding/80:3 takes 3 value(s) of 1 register(s), got 1"},
      {"holding/5@s16=40000", "value 40000 out of range for s16 (-32768 to 32767)"},
      {"holding/5@u32=-1", "value -1 out of range for u32 (0 to 4294967295)"},
      {"holding/5=nan", "value \"nan\" is not a finite number"},
  };
  for (const auto& [pair, message] : cases) {
    // Each pair gets its own command, because set stops at the first failure and the later pairs
    // would otherwise not be tried.
    const ProcessResult r = korvane({"set", uri, pair});
    EXPECT_EQ(r.status, 1) << pair;
    EXPECT_EQ(r.err,
              "korvane: set: write " + pair.substr(0, pair.find('=')) + ": " + message + "\n");
  }
  // One check after all the cases is enough: a write from any of them would still be waiting in
  // the server's output.
  EXPECT_EQ(peer.nextLine(std::chrono::milliseconds(200)), "");
}

// Unit 0 reaches every unit, and none answers: the write is not left waiting.
TEST_P(CatLibmodbus, ABroadcastWriteAwaitsNoReply) {
  // Replaces the whole query, so the rtu URI loses its baud option as well. The timeout is set to
  // 5 seconds so that waiting for a reply would overrun the 4-second limit below.
  const std::string broadcast = uri.substr(0, uri.find('?')) + "?unit=0&timeout=5s";
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = korvane({"set", broadcast, "holding/5=9"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK holding/5 = 9 (broadcast, no reply expected)\n");
  EXPECT_EQ(peer.nextLine(), "wrote holding 5: 0009");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // A read needs an answer, which a broadcast does not get, so cat refuses unit 0 where set
  // accepts it.
  const ProcessResult read = korvane({"cat", broadcast, "holding/5"});
  EXPECT_EQ(read.status, 1);
  EXPECT_THAT(read.err, HasSubstr("unit 0 is the broadcast address"));
}

TEST_P(CatLibmodbus, SetStopsAtABadPairAfterConfirmingTheEarlierOnes) {
  // The second pair has no "=". It is noticed only when its turn comes, so the first is already
  // written and confirmed. A malformed pair is a usage error and exits with 2.
  const ProcessResult badPair = korvane({"set", uri, "holding/30=7", "holding/31"});
  EXPECT_EQ(badPair.status, 2);
  EXPECT_EQ(badPair.out, "OK holding/30 = 7\n");
  EXPECT_EQ(badPair.err,
            "korvane: set: invalid pair \"holding/31\", expected addr=value\n"
            "Run 'korvane help set' for usage.\n");
  EXPECT_EQ(peer.nextLine(), "wrote holding 30: 0007");

  // The pair splits at its first "=", giving holding/10 and the value "1=2". The form is therefore
  // valid and the value is not, which is why the status is 1 and not 2.
  const ProcessResult badValue = korvane({"set", uri, "holding/10=1=2"});
  EXPECT_EQ(badValue.status, 1);
  EXPECT_EQ(badValue.out, "");
  EXPECT_THAT(badValue.err, StartsWith("korvane: set: write holding/10: "));
}

// The parameter also becomes the suffix of the test name, so it must be made of characters
// GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Modbus, CatLibmodbus, ::testing::Values("tcp", "rtu"),
                         [](const auto& info) { return info.param; });

TEST(CatSetUsage, WrongCallsExitWithStatus2) {
  const std::string hint = "Run 'korvane help cat' for usage.\n";
  // The help text is captured so that the next check can require the same text on stderr without a
  // copy of it here.
  const ProcessResult usage = korvane({"cat", "-h"});
  ASSERT_EQ(usage.status, 0);

  const ProcessResult noAddr = korvane({"cat", "modbus+tcp://127.0.0.1:1"});
  EXPECT_EQ(noAddr.status, 2);
  EXPECT_EQ(noAddr.out, "");
  EXPECT_EQ(noAddr.err, usage.out + "korvane: cat: requires URI and at least one address\n" + hint);

  // In the first case both arguments are bad and the error is about the address, so addresses are
  // checked before the URI.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"cat", "%%%", "nonsense"},
       "korvane: cat: invalid addr \"nonsense\": invalid spec: nonsense\n" + hint},
      {{"cat", "modbus+rtu:///dev/ttyUSB0?baud=abc", "holding/0"},
       "korvane: cat: invalid URI \"modbus+rtu:///dev/ttyUSB0?baud=abc\": invalid baud \"abc\" "
       "(bits per second, e.g. 2400, 9600, 19200)\n" +
           hint},
      {{"set", "modbus+tcp://127.0.0.1:1"},
       "korvane: set: requires URI and at least one addr=value pair\n"
       "Run 'korvane help set' for usage.\n"},
  };
  for (const auto& [args, tail] : cases) {
    const ProcessResult r = korvane(args);
    EXPECT_EQ(r.status, 2) << args[1];
    // Compares only the end, since usage text may come before the message.
    EXPECT_THAT(r.err, ::testing::EndsWith(tail));
  }
}

// The short timeout keeps the test quick. Only the start of the error is fixed; what follows the
// address is left open.
TEST(CatSim, ASilentDeviceEndsTheReadWithAnError) {
  ModbusServer sim(KORVANE_SIM, {"modbus", "--fault", "silence"}, 2);
  const ProcessResult r =
      korvane({"cat", "modbus+tcp://" + sim.tcpAddress + "?timeout=200ms", "holding/0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("korvane: cat: read holding/0: "));
}

// The device path does not exist, so the failure comes before any address is read, and the message
// names the URI instead of holding/0.
TEST(CatSim, AnOpenFailureNamesTheURI) {
  const ProcessResult r = korvane({"cat", "modbus+rtu:///nonexistent/ttyUSB9", "holding/0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("korvane: cat: open modbus+rtu:///nonexistent/ttyUSB9: "));
}

// The same commands on an M-Bus gateway: cat prints the decoded frame, set
// is refused by the client.
TEST(CatSetMBus, DecodedFramesPrintAndWritesAreRefused) {
  // Port 0 lets the system choose a free port, and the URI is then built from the address the
  // simulator reports.
  ModbusServer bus(KORVANE_SIM, {"mbus", "--tcp", "0", "--meter", "id=12345678,primary=5"}, 1);
  const std::string uri = "mbus+tcp://" + bus.tcpAddress;

  const ProcessResult read = korvane({"cat", uri, "mbus/5"});
  ASSERT_EQ(read.status, 0) << read.err;
  const std::string line = withoutTimestamps(read.out);
  EXPECT_THAT(line, StartsWith(R"({"spec":{"kind":"mbus","addr":5},"read":{"bytes":"68 )"));
  EXPECT_THAT(line, HasSubstr(R"("decoded":{"value":{)"));
  EXPECT_THAT(line, HasSubstr("12345678"));

  const ProcessResult write = korvane({"set", uri, "mbus/5=1"});
  // Status 1 and not 2: the pair is well formed, and it is the write itself that fails.
  EXPECT_EQ(write.status, 1);
  EXPECT_EQ(write.out, "");
  EXPECT_THAT(write.err, StartsWith("korvane: set: write mbus/5: "));
}

// Replies with more or fewer values than asked, and one cut after its
// MBAP header: cat names the fault and prints nothing for the address.
TEST(CatFaults, RepliesThatDoNotFitTheRequestAreRefused) {
  // The expected counts follow from the request: two registers or one u32 are 4 bytes, and nine
  // coils need 2. In the last case the delay of 2 seconds is far longer than the 300 ms timeout,
  // so the missing rest of the reply ends in a timeout.
  const struct {
    std::vector<std::string> fault;
    std::string network, address, message;
  } cases[] = {
      {{"--fault", "fewer-values"}, "tcp", "holding/0:2", "byte count 2, expected 4"},
      {{"--fault", "more-values"}, "tcp", "holding/0@u32", "byte count 6, expected 4"},
      {{"--fault", "fewer-values"}, "rtu", "coil/0:9", "byte count 1, expected 2"},
      {{"--fault", "cut-header", "--delay", "2s"}, "tcp", "holding/0", "i/o timeout"},
  };
  // The fault is a start-up option of the simulator, so each case needs a new one.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"modbus", "--holding", "0=1000,1=1"};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    ModbusServer sim(KORVANE_SIM, args, 2);
    const std::string uri = c.network == "tcp" ? "modbus+tcp://" + sim.tcpAddress + "?timeout=300ms"
                                               : "modbus+rtu://" + sim.rtuPath + "?timeout=300ms";
    const ProcessResult r = korvane({"cat", uri, c.address});
    EXPECT_EQ(r.status, 1) << c.address;
    EXPECT_EQ(r.out, "") << c.address;
    EXPECT_THAT(r.err, StartsWith("korvane: cat: read " + c.address + ": ")) << r.err;
    // The newline ties the message to the end of the error line, so "expected 4" cannot match a
    // longer number.
    EXPECT_THAT(r.err, HasSubstr(c.message + "\n")) << r.err;
  }
}

}  // namespace
}  // namespace korvane::test
