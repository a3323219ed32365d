// `korvane cat` on M-Bus meters of korvane-sim, over its pseudo-terminal and
// its TCP gateway: each address prints one JSON line with the meter's frame
// and its decoded content.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "integration/mbus_sim_process.hpp"
#include "integration/support/process.hpp"

namespace korvane::test {
namespace {

using Json = nlohmann::json;

std::vector<Json> lines(const std::string& out) {
  std::vector<Json> docs;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) docs.push_back(Json::parse(line));
  return docs;
}

TEST(MBusCat, PrintsTheDecodedFrameOfEachMeter) {
  MBusSim sim({"--rtu", "--tcp", "0", "--meter", "primary=5,id=12345678,man=ABC,profile=water",
               "--meter", "primary=6,id=87654321,man=XYZ"});
  for (const std::string& uri : {"mbus+rtu://" + sim.rtu, "mbus+tcp://" + sim.tcp}) {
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
    EXPECT_TRUE(docs[0]["read"]["bytes"].get<std::string>().starts_with("68 "));

    EXPECT_EQ(docs[1]["spec"]["secondary"], "87654321.XYZ.01.FF");
    EXPECT_EQ(docs[1]["decoded"]["value"]["id"], "87654321");
    EXPECT_EQ(docs[1]["decoded"]["value"]["primary_addr"], 6);

    EXPECT_EQ(docs[2]["decoded"], Json::parse(R"({"format":"nke"})"))
        << "a link reset carries no frame";
    EXPECT_EQ(docs[2]["read"]["bytes"], "");
  }
}

TEST(MBusCat, SilentMeterIsReportedAsATimeout) {
  MBusSim sim({"--rtu", "--meter", "primary=5,id=12345678"});
  const ProcessResult r = runProcess(
      KORVANE_BIN, {.args = {"cat", "mbus+rtu://" + sim.rtu + "?timeout=300ms", "mbus/7"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err, "korvane: cat: read [mbus/7]: context deadline exceeded\n");
}

}  // namespace
}  // namespace korvane::test
