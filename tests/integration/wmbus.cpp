// scan and cat of wireless meters as processes, against korvane-sim wmbus
// speaking as an iM871A and as an AMB8465 on a pseudo-terminal (with noise,
// split, damaged and cut frames), against a stick that never answers, and
// against files of telegrams the simulator wrote as the radio carries them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "integration/mbus_sim_process.hpp"
#include "integration/support/process.hpp"

namespace korvane::test {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kKey = "0102030405060708090A0B0C0D0E0F11";
const char* const kReceivers[] = {"im871a", "amb8465"};

class WMBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("korvane-it-wmbus-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    keys_ = (dir_ / "keys").string();
    // Only the two encrypted meters are listed; the tests use the others without a key.
    std::ofstream(keys_) << "# the simulated meters\n"
                         << "22222222 " << kKey << "\n33333333 " << kKey << "\n";
    ::chmod(keys_.c_str(), 0600);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Indexes the scan's meters by id. A repeated id would overwrite the earlier entry, so the size
  // of the map counts distinct meters.
  static std::map<std::string, Json> meters(const Json& scan) {
    std::map<std::string, Json> out;
    for (const Json& m : scan["meters"]) out[m["id"]] = m;
    return out;
  }

  std::filesystem::path dir_;
  std::string keys_;
};

TEST_F(WMBus, ScanHearsEveryMeterThroughBothSticksDespiteDamagedFrames) {
  for (const char* receiver : kReceivers) {
    SCOPED_TRACE(receiver);
    // All four faults are active at once, so good telegrams have to be picked out of noise, pieces
    // and damaged frames in one stream.
    MBusSim sim(
        {"--receiver", receiver, "--interval", "20ms", "--meter",
         "id=22222222,security=5,key=" + std::string(kKey), "--meter",
         "id=33333333,security=7,key=" + std::string(kKey), "--meter", "id=44444444,compact",
         "--fault", "noise", "--fault", "split", "--fault", "badcrc", "--fault", "truncate"},
        "wmbus");
    const std::string uri =
        "wmbus+rtu://" + sim.rtu + "?receiver=" + receiver + "&mode=t1&keys=" + keys_;
    const ProcessResult r =
        runProcess(KORVANE_BIN, {.args = {"scan", uri, "--listen", "1500ms", "--json"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("listening on " + sim.rtu + " for 1.5s"), std::string::npos) << r.err;
    const Json scan = Json::parse(r.out);
    const auto heard = meters(scan);
    ASSERT_EQ(heard.size(), 3u) << r.out;
    for (const auto& [id, m] : heard) {
      // A low bound on purpose: how many telegrams fit into the 1.5 seconds depends on the
      // machine's speed.
      EXPECT_GT(m["decoded"].get<int>(), 3) << id;
      // Damaged frames must not be charged to a meter. They show up only in the scan's overall
      // rejected count, checked below.
      EXPECT_EQ(m["failed"], 0) << id;
      EXPECT_EQ(m["mode"], "T1");
      EXPECT_EQ(m["rssi_dbm"], -60);
    }
    EXPECT_EQ(heard.at("22222222")["key"], "works");
    EXPECT_EQ(heard.at("33333333")["security"], "7");
    EXPECT_EQ(heard.at("44444444")["security"], "none");
    EXPECT_GT(scan["rejected"].get<int>(), 0) << "the damaged frames are counted";
    // The key must not appear in the output, not even for the meter whose key is reported as
    // working.
    EXPECT_EQ(r.out.find(kKey), std::string::npos);
  }
}

TEST_F(WMBus, ASilentStickSaysSoAndNamesTheOther) {
  const struct {
    const char* receiver;
    std::string want;
  } cases[] = {
      {"im871a", "at 57600 baud: is it an AMB8465? try receiver=amb8465\n"},
      {"amb8465", "at 9600 baud: is it an iM871A? try receiver=im871a\n"},
  };
  // Each receiver is asked for by its right name but stays silent, so the message has to give the
  // speed that was tried and suggest the other type.
  for (const auto& c : cases) {
    MBusSim sim({"--receiver", c.receiver, "--fault", "silent"}, "wmbus");
    const ProcessResult r = runProcess(
        KORVANE_BIN, {.args = {"scan", "wmbus+rtu://" + sim.rtu + "?receiver=" + c.receiver}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(c.want)) << r.err;
    EXPECT_NE(r.err.find("no answer from an "), std::string::npos) << r.err;
  }
}

TEST_F(WMBus, CatWaitsForTheMetersNextTelegram) {
  for (const char* receiver : kReceivers) {
    SCOPED_TRACE(receiver);
    MBusSim sim({"--receiver", receiver, "--interval", "50ms", "--meter",
                 "id=22222222,security=5,key=" + std::string(kKey), "--meter", "id=55555555"},
                "wmbus");
    // The address is kept without keys so that the same simulator can serve all three runs: with
    // the keys file, without it, and for a meter that is not there.
    const std::string uri = "wmbus+rtu://" + sim.rtu + "?receiver=" + std::string(receiver);
    const ProcessResult r =
        runProcess(KORVANE_BIN, {.args = {"cat", uri + "&keys=" + keys_, "wmbus/22222222"}});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json line = Json::parse(r.out);
    EXPECT_EQ(line["spec"]["secondary"], "22222222");
    EXPECT_EQ(line["decoded"]["value"]["id"], "22222222");
    EXPECT_EQ(line["decoded"]["value"]["records"][0]["quantity"], "volume");
    EXPECT_EQ(line["wmbus"]["security"], "5");
    EXPECT_EQ(line["wmbus"]["rssi_dbm"], -60);

    // Without a key the telegram is still printed, marked as encrypted and without decoded values,
    // while the exit status and the message report the failure.
    const ProcessResult noKey = runProcess(KORVANE_BIN, {.args = {"cat", uri, "wmbus/22222222"}});
    EXPECT_EQ(noKey.status, 1);
    EXPECT_EQ(Json::parse(noKey.out)["wmbus"]["encrypted"], true);
    EXPECT_FALSE(Json::parse(noKey.out).contains("decoded"));
    EXPECT_EQ(noKey.err,
              "korvane: cat: meter 22222222: encrypted: no key for meter 22222222 (give keys=)\n");

    // No simulated meter has this id. The short timeout bounds the wait, and the message must
    // repeat it as given.
    const ProcessResult absent =
        runProcess(KORVANE_BIN, {.args = {"cat", uri + "&timeout=500ms", "wmbus/99999999"}});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.err,
              "korvane: cat: no telegram from meter 99999999 within 500ms: is it in range and in "
              "the receiver's mode?\n");
  }
}

TEST_F(WMBus, TelegramsWrittenWithTheirLinkCRCsInFormatsAAndB) {
  const std::string file = (dir_ / "air.txt").string();
  // Two encrypted and two plain meters are mixed, and each pair has one meter with format=B and
  // one without, so a single file covers both frame formats with and without a key.
  const ProcessResult wrote = runProcess(
      KORVANE_SIM, {.args = {"wmbus", "--write", file, "--count", "40", "--meter",
                             "id=22222222,security=5,format=B,key=" + std::string(kKey), "--meter",
                             "id=33333333,security=7,key=" + std::string(kKey), "--meter",
                             "id=44444444,compact,format=B", "--meter", "id=55555555"}});
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  const ProcessResult r = runProcess(
      KORVANE_BIN, {.args = {"scan", "wmbus+file://" + file + "?keys=" + keys_, "--json", "-q"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json scan = Json::parse(r.out);
  EXPECT_EQ(scan["telegrams"], 40);
  // The 40 telegrams are shared evenly by the four meters, 40 / 4 = 10 each, and every one has to
  // decode.
  for (const auto& [id, m] : meters(scan)) {
    EXPECT_EQ(m["decoded"], 10) << id;
  }

  // A wrong key is refused by each mode's own check, never decoded.
  std::ofstream(keys_) << "22222222 " << std::string(31, '0') << "1\n33333333 "
                       << std::string(32, '0') << "\n";
  // Scans the same telegrams again after the keys file was replaced, so any change in the result
  // comes from the keys.
  const ProcessResult wrong = runProcess(
      KORVANE_BIN, {.args = {"scan", "wmbus+file://" + file + "?keys=" + keys_, "--json", "-q"}});
  // Wrong keys do not make the scan itself fail: it still exits with 0 and reports the problem per
  // meter.
  ASSERT_EQ(wrong.status, 0) << wrong.err;
  const auto heard = meters(Json::parse(wrong.out));
  for (const char* id : {"22222222", "33333333"}) {
    EXPECT_EQ(heard.at(id)["key"], "wrong") << id;
    EXPECT_EQ(heard.at(id)["decoded"], 0) << id;
  }
  // For the security 7 meter the mismatch is found by its message authentication code, and the
  // error must say so.
  EXPECT_EQ(heard.at("33333333")["last_error"], "the key does not decrypt it (AFL MAC mismatch)");
}

}  // namespace
}  // namespace korvane::test
