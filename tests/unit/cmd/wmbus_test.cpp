// scan and cat of wireless meters in-process, on files of telegrams: what
// each meter shows, a working, a missing and a wrong key, and the file
// that is no telegram. The receivers run against korvane-sim in the
// integration tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/commands.hpp"

namespace korvane::cmd {
namespace {

using ::testing::HasSubstr;

// The published example of security mode 5 (meter 12345678) and a plain
// telegram of meter 11223344, as an rtl_wmbus line.
constexpr std::string_view kMode5 =
    "2E4493157856341233037A2A0020255923C95AAA26D1B2E7493B013EC4A6F6D3529B520EDFF0EA6DEFC99D6D69EBF"
    "3";
// The leading T1 and the first of the two negative numbers, -71, are what scan and cat report
// below as mode and rssi_dbm.
constexpr std::string_view kPlainRtl =
    "T1;1;1;2027-01-03 06:00:00.000;-71;-70;11223344;0x16442D2C443322110107780C142704850204"
    "6D32371F15";
constexpr std::string_view kKey = "12345678 0102030405060708090A0B0C0D0E0F11\n";
// Differs from kKey in the last byte only, so it is a well-formed key that can be found wrong only
// by trying it on a telegram.
constexpr std::string_view kWrongKey = "12345678 0102030405060708090A0B0C0D0E0F12\n";

// Gives each test its own directory, named after the process and the test so that tests running
// side by side do not share files. Tests put telegrams and keys there with file() and call a
// command with run(), which keeps the two output streams apart.
class WMBusCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvane-wmbus-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The mode is set by chmod after writing, because the mode of a newly created file depends on
  // the umask. The default 0600 is what a key file needs to be accepted. The unnamed stream is
  // closed at the end of its statement, so the text is on disk before the path is returned.
  std::string file(const std::string& name, std::string_view text, mode_t mode = 0600) {
    std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  struct Outcome {
    Result<> result;
    std::string out, err;
  };
  static Outcome run(RunFunc f, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    // The command must return before the streams are read, so its result is kept first and the
    // texts are taken afterwards.
    auto result = f(args, {out, err});
    return {std::move(result), out.str(), err.str()};
  }

  std::filesystem::path dir_;
};

TEST_F(WMBusCommands, ScanListsEachMeterWithItsKeyState) {
  // Three lines, of which two are telegrams; the third must be counted and not end the scan.
  const std::string telegrams =
      file("t.txt", std::string(kMode5) + "\n" + std::string(kPlainRtl) + "\nnot a telegram\n");
  const struct {
    std::string keys;  // empty: no keys=
    std::string key;   // what scan says of meter 12345678's key
  } cases[] = {{"", "missing"}, {std::string(kKey), "works"}, {std::string(kWrongKey), "wrong"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::string uri = "wmbus+file://" + telegrams;
    // Writing "keys" again replaces the text of the case before, so each run sees only its own
    // key.
    if (!c.keys.empty()) uri += "?keys=" + file("keys", c.keys);
    const Outcome r = run(runScan, {uri, "--json", "-q"});
    // A missing or wrong key is something scan reports about a meter, not a failure of the
    // command.
    ASSERT_TRUE(r.result) << r.result.error().message();
    EXPECT_THAT(r.out, HasSubstr("\"id\": \"12345678\",\n      \"manufacturer\": \"ELS\""));
    EXPECT_THAT(r.out, HasSubstr("\"key\": \"" + c.key + "\""));
    EXPECT_THAT(r.out, HasSubstr("\"id\": \"11223344\""));
    EXPECT_THAT(r.out, HasSubstr("\"mode\": \"T1\""));
    EXPECT_THAT(r.out, HasSubstr("\"rssi_dbm\": -71"));
    // The line that is no telegram counts as rejected. The encrypted telegram stays out of
    // "unreadable" even when its key is missing or wrong.
    EXPECT_THAT(r.out, HasSubstr("\"telegrams\": 2,\n  \"unreadable\": 0,\n  \"rejected\": 1"));
    // No key ever shows, in any form.
    EXPECT_THAT(r.out, Not(HasSubstr("0102030405060708")));
    EXPECT_THAT(r.err, Not(HasSubstr("0102030405060708")));
  }
  // Without --json and -q the summary is a table on the output stream, while the [HEARD] lines go
  // to the error stream.
  const Outcome table = run(runScan, {"wmbus+file://" + telegrams});
  ASSERT_TRUE(table.result);
  EXPECT_THAT(table.out, HasSubstr("2 meters, 2 telegrams, 1 frames refused by the receiver\n"));
  EXPECT_THAT(table.out,
              HasSubstr("  12345678: encrypted: no key for meter 12345678 (give keys=)\n"));
  EXPECT_THAT(table.err, HasSubstr("[HEARD] 11223344 KAM water"));
}

TEST_F(WMBusCommands, CatPrintsEveryTelegramOfTheMeterAndFailsOnOneItCannotDecode) {
  // The wanted meter appears on the first and the last line with another meter between them, and
  // the last line has no newline at its end.
  const std::string telegrams = file(
      "t.txt", std::string(kMode5) + "\n" + std::string(kPlainRtl) + "\n" + std::string(kMode5));
  const std::string keys = file("keys", kKey);
  const Outcome ok = run(runCat, {"wmbus+file://" + telegrams + "?keys=" + keys, "wmbus/12345678"});
  ASSERT_TRUE(ok.result) << ok.result.error().message();
  // One line of JSON for each telegram of the wanted meter: two of the three.
  EXPECT_EQ(std::count(ok.out.begin(), ok.out.end(), '\n'), 2);
  // The bytes are those of kMode5 in lower case. The meter number stands in them lowest byte
  // first: 78 56 34 12 is 12345678.
  EXPECT_THAT(ok.out, HasSubstr(R"({"spec":{"kind":"wmbus","addr":0,"secondary":"12345678"},)"
                                R"("read":{"bytes":"2e 44 93 15 78 56 34 12 33 03 7a 2a)"));
  EXPECT_THAT(ok.out, HasSubstr(R"("quantity":"volume","unit":"m3","value":28504.27,)"));
  EXPECT_THAT(ok.out, HasSubstr(R"("wmbus":{"security":"5","access_no":42,"encrypted":true,)"
                                R"("result":"decoded"},"ts":)"));

  // This telegram is not encrypted, so the command succeeds without keys=.
  const Outcome plain = run(runCat, {"wmbus+file://" + telegrams, "wmbus/11223344"});
  ASSERT_TRUE(plain.result) << plain.result.error().message();
  EXPECT_THAT(plain.out, HasSubstr(R"("wmbus":{"mode":"T1","rssi_dbm":-71,"security":"none",)"));

  // A failed decryption shows up twice: the telegram is still printed, with its result and error,
  // and then the command itself fails.
  const Outcome wrong = run(
      runCat, {"wmbus+file://" + telegrams + "?keys=" + file("bad", kWrongKey), "wmbus/12345678"});
  ASSERT_FALSE(wrong.result);
  EXPECT_EQ(wrong.result.error().message(),
            "meter 12345678: the key does not decrypt it (no 2F 2F after decryption)");
  EXPECT_THAT(wrong.out, HasSubstr(R"("result":"wrong_key","error":"the key does not decrypt it)"));
  EXPECT_THAT(wrong.out, Not(HasSubstr("\"decoded\"")));

  // The error names the path of the file, without the scheme in front of it.
  const Outcome absent = run(runCat, {"wmbus+file://" + telegrams, "wmbus/99999999"});
  ASSERT_FALSE(absent.result);
  EXPECT_EQ(absent.result.error().message(), "no telegram from meter 99999999 in " + telegrams);
}

TEST_F(WMBusCommands, AKeyFileOthersCanReadIsRefused) {
  const std::string telegrams = file("t.txt", kMode5);
  // 0644 adds read permission for group and others, which is enough for a refusal.
  const std::string keys = file("keys", kKey, 0644);
  const Outcome r = run(runScan, {"wmbus+file://" + telegrams + "?keys=" + keys});
  ASSERT_FALSE(r.result);
  EXPECT_THAT(r.result.error().message(),
              HasSubstr("keys: " + keys +
                        " is readable by others than its owner (mode 0644): chmod "
                        "600 " +
                        keys));
  // The refusal comes before anything is printed, even though the telegram file itself could be
  // read.
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace korvane::cmd
