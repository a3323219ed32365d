// `korvane cat` on M-Bus meters of korvane-sim, over its pseudo-terminal and
// its TCP gateway: each address prints one JSON line with the meter's frame
// and its decoded content.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "base/text.hpp"
#include "integration/mbus_sim_process.hpp"
#include "integration/support/process.hpp"

namespace korvane::test {
namespace {

using Json = nlohmann::json;

// Each output line must be one complete JSON document: parse throws on anything else, a blank line
// included, so stray output fails the calling test. The final newline adds no extra document.
std::vector<Json> lines(const std::string& out) {
  std::vector<Json> docs;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) docs.push_back(Json::parse(line));
  return docs;
}

TEST(MBusCat, PrintsTheDecodedFrameOfEachMeter) {
  // Both transports are served by one simulator, so the pass over TCP meets the same two meters as
  // the pass over RTU.
  MBusSim sim({"--rtu", "--tcp", "0", "--meter", "primary=5,id=12345678,man=ABC,profile=water",
               "--meter", "primary=6,id=87654321,man=XYZ"});
  for (const std::string& uri : {"mbus+rtu://" + sim.rtu, "mbus+tcp://" + sim.tcp}) {
    // The last two addresses reach the same meter, first by its secondary address and then by
    // primary address 6 for a link reset. The request for docs[1] never names primary address 6,
    // so seeing it in the decoded value shows that the right meter was selected.
    const ProcessResult r = runProcess(
        KORVANE_BIN, {.args = {"cat", uri, "mbus/5", "mbus/sec:87654321.XYZ.01.FF", "mbus/6@nke"}});
    ASSERT_EQ(r.status, 0) << uri << "\n" << r.err;
    const auto docs = lines(r.out);
    ASSERT_EQ(docs.size(), 3u) << r.out;

    const Json& water = docs[0]["decoded"]["value"];
    EXPECT_EQ(docs[0]["spec"], Json::parse(R"({"kind":"mbus","addr":5})"));
    EXPECT_EQ(water["id"], "12345678");
    EXPECT_EQ(water["manufacturer"], "ABC");
    EXPECT_EQ(water["medium"], "water");
    EXPECT_EQ(water["primary_addr"], 5);
    EXPECT_TRUE(water["records"].is_array() && !water["records"].empty());
    // 68 is the start byte of an M-Bus long frame, and the space after it checks that the bytes
    // are printed as separate pairs.
    EXPECT_TRUE(docs[0]["read"]["bytes"].get<std::string>().starts_with("68 "));

    EXPECT_EQ(docs[1]["spec"]["secondary"], "87654321.XYZ.01.FF");
    EXPECT_EQ(docs[1]["decoded"]["value"]["id"], "87654321");
    EXPECT_EQ(docs[1]["decoded"]["value"]["primary_addr"], 6);

    EXPECT_EQ(docs[2]["decoded"], Json::parse(R"({"format":"nke"})"))
        << "a link reset carries no frame";
    EXPECT_EQ(docs[2]["read"]["bytes"], "");
  }
}

// KORVANE_DEBUG=1: every frame both ways, in hex with the time.
TEST(MBusCat, TheDebugLogShowsTheFramesBothWays) {
  MBusSim sim({"--rtu", "--meter", "primary=5,id=12345678"});
  const ProcessResult r = runProcess(
      KORVANE_BIN,
      {.args = {"cat", "mbus+rtu://" + sim.rtu, "mbus/5"}, .env = {{"KORVANE_DEBUG", "1"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  // The request is a short frame: start 10, control 7b, address 05, checksum 80, stop 16. The
  // checksum is the sum of control and address, 0x7b + 0x05 = 0x80, so another meter address would
  // change two bytes of this pattern.
  const std::regex send(R"(\[korvane\]\[mbus\] \d{4}-\d\d-\d\dT[\d:.]+Z send 10 7b 05 80 16\n)");
  const std::regex recv(R"(\[korvane\]\[mbus\] \S+ recv 68 ([0-9a-f]{2} )+16\n)");
  EXPECT_TRUE(std::regex_search(r.err, send)) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, recv)) << r.err;

  // The same read without the two variables must leave stderr completely empty, so the frame log
  // cannot leak into normal use.
  const ProcessResult quiet = runProcess(
      KORVANE_BIN, {.args = {"cat", "mbus+rtu://" + sim.rtu, "mbus/5"},
                    .env = {{"KORVANE_DEBUG", std::nullopt}, {"PC_DEBUG", std::nullopt}}});
  EXPECT_EQ(quiet.err, "");
}

TEST(MBusCat, SilentMeterIsReportedAsATimeout) {
  // The only meter is at address 5, so the request to address 7 below is answered by nobody.
  MBusSim sim({"--rtu", "--meter", "primary=5,id=12345678"});
  const ProcessResult r = runProcess(
      KORVANE_BIN, {.args = {"cat", "mbus+rtu://" + sim.rtu + "?timeout=300ms", "mbus/7"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  // The message suggests commands that contain the URI, and its "?" is special to a shell, so the
  // expected text needs the same quoting as the program's.
  const std::string uri = shellQuote("mbus+rtu://" + sim.rtu + "?timeout=300ms");
  EXPECT_EQ(r.err,
            "korvane: cat: read mbus/7: no answer from M-Bus address 7 within 300ms at 2400 "
            "8E1: check the address (korvane scan " +
                uri + ") and the line settings (korvane diagnose " + uri + " --address 7)\n");
}

// The volumes (m3) among a decoded frame's records, in order.
std::vector<double> volumes(const Json& doc) {
  std::vector<double> out;
  // Volume records with another storage number are left out, so the counts compared by the
  // telegram test cover storage 0 alone.
  for (const Json& r : doc["decoded"]["value"]["records"]) {
    if (r["quantity"] == "volume" && r["storage_no"] == 0) out.push_back(r["value"]);
  }
  return out;
}

TEST(MBusCat, ReadsEveryTelegramOfAMeterWithMoreRecords) {
  // Meter 6 sends a single telegram and is the baseline for the other two. Meter 5 has a fixed end
  // after three, and meter 7 has none.
  MBusSim sim({"--rtu", "--echo", "--meter", "primary=5,id=12345678,profile=water,telegrams=3",
               "--meter", "primary=6,id=12345679,profile=water", "--meter",
               "primary=7,id=12345670,profile=water,telegrams=endless"});
  const ProcessResult r = runProcess(
      KORVANE_BIN,
      {.args = {"cat", "mbus+rtu://" + sim.rtu, "mbus/5", "mbus/6", "mbus/5", "mbus/7"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto docs = lines(r.out);
  ASSERT_EQ(docs.size(), 4u) << r.out;
  // The first telegram is the water meter's answer, the next two add 2 and 3 m3;
  // a second read starts over at the first telegram.
  const size_t single = volumes(docs[1]).size();
  // Documents 0 and 2 are the two reads of meter 5, with meter 6 read between them.
  for (size_t i : {0u, 2u}) {
    const auto v = volumes(docs[i]);
    ASSERT_EQ(v.size(), single + 2) << r.out;
    EXPECT_EQ(std::vector<double>(v.end() - 2, v.end()), (std::vector<double>{2, 3}));
  }
  // The bytes of the telegrams one after another: three frames, two joints.
  const std::string bytes = docs[0]["read"]["bytes"];
  // A joint is the stop byte 16 followed by the next header, 68 L L 68. The backreference demands
  // two equal length bytes, so a chance "16 68" inside the data is unlikely to be counted.
  const std::regex joint("16 68 ([0-9a-f]{2}) \\1 68 ");
  EXPECT_EQ(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), joint),
                          std::sregex_iterator()),
            2)
      << bytes;
  EXPECT_EQ(docs[0]["decoded"]["value"]["id"], "12345678");
  // A meter that never stops sending "more records follow" is read 16 times.
  EXPECT_EQ(volumes(docs[3]).size(), volumes(docs[1]).size() + 15) << r.out;
}

TEST(MBusCat, RefusesAnAnswerFromAnotherMeter) {
  // The meter listens at address 5 but puts 9 in its answers, so the exchange itself succeeds and
  // only the address comparison can refuse it.
  MBusSim sim({"--tcp", "0", "--meter", "primary=5,id=12345678,answer-a=9"});
  const ProcessResult r =
      runProcess(KORVANE_BIN, {.args = {"cat", "mbus+tcp://" + sim.tcp, "mbus/5"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "korvane: cat: read mbus/5: answer from primary address 9, expected 5\n");
}

TEST(MBusCat, TheURIsTimeoutBoundsEachAnswer) {
  MBusSim sim({"--rtu", "--meter", "primary=5,id=12345678"});
  // The clock starts before the process does, so start-up time counts too. The 2500 ms limit at
  // the end lies between the 200 ms answer timeout and the 3.2 s budget of the whole command.
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = runProcess(
      KORVANE_BIN, {.args = {"cat", "mbus+rtu://" + sim.rtu + "?timeout=200ms", "mbus/7"}});
  EXPECT_EQ(r.status, 1);
  const std::string uri = shellQuote("mbus+rtu://" + sim.rtu + "?timeout=200ms");
  EXPECT_EQ(r.err,
            "korvane: cat: read mbus/7: no answer from M-Bus address 7 within 200ms at 2400 "
            "8E1: check the address (korvane scan " +
                uri + ") and the line settings (korvane diagnose " + uri + " --address 7)\n");
  // Not the whole command's budget (the timeout plus 3 s to connect).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

}  // namespace
}  // namespace korvane::test
