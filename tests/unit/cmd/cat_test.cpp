// cat in-process, on a scripted client: the output lines, the refusal of
// non-finite values, and every way it fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "base/timestamp.hpp"
#include "cmd/commands.hpp"
#include "unit/cmd/scripted_client.hpp"

namespace korvane::cmd {
namespace {

using namespace std::chrono_literals;
using test::ClientScript;
using test::Outcome;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the command on a client that script controls: it supplies the replies and errors beforehand
// and afterwards holds what the command did, such as the URI opened, the deadline set and the
// number of closes.
Outcome cat(const std::vector<std::string>& args, ClientScript& script) {
  return test::runScripted(runCat, args, script);
}

struct JsonObject : proto::DecodedObject {
  void writeJSON(json::Writer& w) const override {
    w.beginObject();
    w.member("id", "a<b");
    w.member("n", 2);
    w.endObject();
  }
  std::string text() const override { return "{a<b 2}"; }
};

TEST(Cat, OneLinePerValue) {
  const std::string uri = "modbus+tcp://10.0.0.1:502?unit=1";
  const struct {
    std::string addr;
    std::vector<uint8_t> bytes;
    proto::Decoded decoded;
    std::string line;  // without "ts"
  } cases[] = {
      {"holding/0@f32be",
       {0x41, 0xA4, 0, 0},
       20.5f,
       R"({"spec":{"kind":"holding","addr":0,"format":"f32be"},)"
       R"("read":{"bytes":"41 a4 00 00","bits":"01000001 10100100 00000000 00000000"},)"
       R"("decoded":{"format":"f32be","bytes":"41 a4 00 00",)"
       R"("bits":"01000001 10100100 00000000 00000000","value":20.5})"},
      {"holding/0@f32le",
       {0, 0, 0xA4, 0x41},
       20.5f,
       R"({"spec":{"kind":"holding","addr":0,"format":"f32le"},)"
       R"("read":{"bytes":"00 00 a4 41","bits":"00000000 00000000 10100100 01000001"},)"
       R"("decoded":{"format":"f32le","bytes":"41 a4 00 00",)"
       R"("bits":"01000001 10100100 00000000 00000000","value":20.5})"},
      {"holding/8:2@u32ws",
       {0, 1, 0, 2},
       uint64_t{0x20001},
       R"({"spec":{"kind":"holding","addr":8,"count":2,"format":"u32ws"},)"
       R"("read":{"bytes":"00 01 00 02","bits":"00000000 00000001 00000000 00000010"},)"
       R"("decoded":{"format":"u32ws","bytes":"00 02 00 01",)"
       R"("bits":"00000000 00000010 00000000 00000001","value":131073})"},
      // Too few bytes for the format: the decoded bytes are left out.
      {"input/4@u16",
       {0x2A},
       {},
       R"({"spec":{"kind":"input","addr":4,"format":"u16"},)"
       R"("read":{"bytes":"2a","bits":"00101010"},"decoded":{"format":"u16"})"},
      {"holding/0",
       {0, 0x2A},
       {},
       R"({"spec":{"kind":"holding","addr":0},"read":{"bytes":"00 2a","bits":"00000000 00101010"})"},
      {"coil/0:3",
       {0x05},
       {},
       R"({"spec":{"kind":"coil","addr":0,"count":3},"read":{"bytes":"05","bits":"101"})"},
      {"coil/0",
       {0x05},
       {},
       R"({"spec":{"kind":"coil","addr":0},"read":{"bytes":"05","bits":"1"})"},
      {"discrete/1:10",
       {0x05, 0x02},
       {},
       R"({"spec":{"kind":"discrete","addr":1,"count":10},"read":{"bytes":"05 02","bits":"10100000 01"})"},
      {"input/0", {}, {}, R"({"spec":{"kind":"input","addr":0},"read":{"bytes":""})"},
      {"mbus/5",
       {0x68},
       std::make_shared<const JsonObject>(),
       R"({"spec":{"kind":"mbus","addr":5},"read":{"bytes":"68","bits":"01101000"},)"
       R"("decoded":{"value":{"id":"a\u003cb","n":2}})"},
      {"mbus/sec:12345678@ud2",
       {},
       {},
       R"({"spec":{"kind":"mbus","addr":253,"format":"ud2","secondary":"12345678.FFFF.FF.FF"},)"
       R"("read":{"bytes":""},"decoded":{"format":"ud2"})"},
      // The identification's objects are the decoded value itself.
      {"ident",
       {},
       std::make_shared<const JsonObject>(),
       R"({"spec":{"kind":"ident","addr":0},"read":{"bytes":""},"decoded":{"id":"a\u003cb","n":2})"},
      {"bacnet/av53.name",
       {0x75},
       std::string("Room <1> & co"),
       R"({"spec":{"kind":"bacnet","addr":0,"object":"av53.name"},"read":{"bytes":"75","bits":"01110101"},)"
       R"("decoded":{"value":"Room \u003c1\u003e \u0026 co"})"},
  };
  for (const auto& c : cases) {
    ClientScript script;
    const std::string kind = c.addr.substr(0, c.addr.find('/'));
    const std::string device = kind == "mbus"     ? "mbus+tcp://10.0.0.2:10001"
                               : kind == "bacnet" ? "bacnet+ip://10.0.0.3?device=1"
                                                  : uri;
    script.replies.emplace_back(c.bytes, c.decoded);
    const Outcome r = cat({device, c.addr}, script);
    ASSERT_TRUE(r.result) << c.addr << ": " << r.result.error().message();
    EXPECT_EQ(r.out, c.line + R"(,"ts":")" + formatTimestampLocal(script.ts) + "\"}\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(script.openedURI, device);
    EXPECT_EQ(script.closes, 1);
  }
}

TEST(Cat, ANonFiniteValueFailsItsAddressAloneNamedAsTyped) {
  const std::pair<proto::Decoded, std::string> cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& [value, text] : cases) {
    ClientScript script;
    script.replies = {{{0x41, 0xA4, 0, 0}, 20.5f}, {{0x7F, 0xC0, 0, 0}, value}, {{0, 1}, {}}};
    const Outcome r =
        cat({"modbus+tcp://h", "holding/0@f32be", "holding/2@f32be", "holding/4"}, script);
    ASSERT_FALSE(r.result) << text;
    EXPECT_EQ(r.result.error().message(), "read holding/2@f32be: decoded value is " + text +
                                              " (non-finite); format=f32be, raw-bytes=7f c0 00 00");
    EXPECT_FALSE(isUsageError(r.result.error()));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_THAT(r.out, HasSubstr(R"("addr":4)"));
    EXPECT_THAT(r.out, HasSubstr(R"("value":20.5)"));
    EXPECT_EQ(script.closes, 1);
  }
}

TEST(Cat, WrongCallsAreUsageErrorsBeforeAnyClientIsBuilt) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "requires URI and at least one address"},
      {{"modbus+tcp://h"}, "requires URI and at least one address"},
      // Addresses are checked before the URI.
      {{"::bad", "nonsense"}, "invalid addr \"nonsense\": invalid spec: nonsense"},
      {{"modbus+tcp://h", "holding/0", "Holding/1"},
       "invalid addr \"Holding/1\": unknown kind: Holding (did you mean holding?)"},
      {{"modbus+tcp://h", "holding/0@f32be:2"},
       "invalid addr \"holding/0@f32be:2\": invalid format \"f32be:2\": count belongs before the "
       "format — KIND/ADDR[:COUNT][@FORMAT]"},
      {{"/dev/ttyUSB0", "holding/0"},
       "invalid URI \"/dev/ttyUSB0\": no scheme: a serial device is written "
       "mbus+rtu:///dev/ttyUSB0 or modbus+rtu:///dev/ttyUSB0"},
      {{"modbus+tcp://h?unti=2", "holding/0"},
       "invalid URI \"modbus+tcp://h?unti=2\": unknown parameter \"unti\" (did you mean unit?); "
       "modbus+tcp takes unit, timeout, merge_gap, address"},
      {{"modbus+tcp://h", "--bogus", "holding/0"}, "flag provided but not defined: -bogus"},
      // What no device answers is found before one is asked.
      {{"modbus+tcp://h", "holding/0@raw:x"},
       "invalid addr \"holding/0@raw:x\": format \"raw:x\" is not a register format (u16, s16, "
       "u32, s32, f32 and their byte orders such as f32be, f32cdab)"},
      {{"modbus+tcp://h", "holding/0@UD1"},
       "invalid addr \"holding/0@UD1\": format \"UD1\" is not a register format (u16, s16, u32, "
       "s32, f32 and their byte orders such as f32be, f32cdab)"},
      {{"modbus+tcp://h", "holding/0:1@f32be"},
       "invalid addr \"holding/0:1@f32be\": count 1 does not hold whole f32be values (2 "
       "registers each)"},
      {{"modbus+tcp://h", "coil/0@u16"},
       "invalid addr \"coil/0@u16\": format \"u16\" on a coil: a coil is one bit and takes no "
       "format"},
      {{"modbus+tcp://h", "holding/0:126"},
       "invalid addr \"holding/0:126\": count 126 is more than one request reads (125 registers "
       "at most)"},
      {{"modbus+tcp://h", "discrete/65000:2000"},
       "invalid addr \"discrete/65000:2000\": discrete 65000-66999 runs past the last address, "
       "65535"},
      {{"modbus+tcp://h", "mbus/5"},
       "invalid addr \"mbus/5\": mbus addresses do not go with a modbus+tcp device (coil, "
       "discrete, holding or input)"},
      {{"mbus+tcp://h:1", "holding/5"},
       "invalid addr \"holding/5\": holding addresses do not go with a mbus+tcp device (mbus/...)"},
      {{"mbus+tcp://h:1", "mbus/5@F32BE"},
       "invalid addr \"mbus/5@F32BE\": format \"F32BE\" is for Modbus registers; mbus takes ud2, "
       "ud1, nke or raw:HEX"},
      {{"modbus+tcp://h", "holding/400001"},
       "invalid addr \"holding/400001\": invalid addr: 400001 is past 65535 (addresses are "
       "0-based: "
       "400001 in the 1-based 4xxxxx notation is holding/0)"},
      {{"--", "modbus+tcp://h", "-x"}, "invalid addr \"-x\": invalid spec: -x"},
  };
  for (const auto& [args, message] : cases) {
    ClientScript script;
    const Outcome r = cat(args, script);
    ASSERT_FALSE(r.result) << message;
    EXPECT_EQ(r.result.error().message(), message);
    EXPECT_TRUE(isUsageError(r.result.error())) << message;
    EXPECT_EQ(script.made, 0) << message;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Cat, TooFewArgumentsPrintTheUsageOnStandardError) {
  ClientScript script;
  // Both print the same text, but help is a success on standard output, and a wrong call puts it
  // on standard error.
  const Outcome wrong = cat({"modbus+tcp://h"}, script);
  const Outcome help = cat({"-h"}, script);
  ASSERT_TRUE(help.result);
  EXPECT_THAT(help.out, StartsWith("Usage: korvane cat <uri> <addr> [addr...]\n\nRead values"));
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(wrong.err, help.out);
}

TEST(Cat, FailuresWhileWorkingNameTheirContext) {
  ClientScript opening;
  opening.openError = errorf("dial tcp 127.0.0.1:1: connection refused");
  const Outcome failedOpen = cat({"modbus+tcp://127.0.0.1:1", "holding/0"}, opening);
  ASSERT_FALSE(failedOpen.result);
  EXPECT_EQ(failedOpen.result.error().message(),
            "open modbus+tcp://127.0.0.1:1: dial tcp 127.0.0.1:1: connection refused");
  EXPECT_TRUE(failedOpen.result.error().is(*opening.openError));
  EXPECT_FALSE(isUsageError(failedOpen.result.error()));
  EXPECT_EQ(opening.closes, 0);

  // Each address that failed has its line; what was read is printed.
  ClientScript reading;
  reading.replies = {{{0, 1}, {}}, {{0, 2}, {}}, {{0, 3}, {}}, {{0, 4}, {}}};
  reading.replyErrors.emplace(0, errorf("modbus exception 2"));
  reading.replyErrors.emplace(2, errorf("i/o timeout"));
  const Outcome failedRead =
      cat({"modbus+tcp://h", "holding/0", "holding/1", " holding/2 ", "holding/3"}, reading);
  ASSERT_FALSE(failedRead.result);
  EXPECT_EQ(failedRead.err, "korvane: cat: read holding/0: modbus exception 2\n");
  EXPECT_EQ(failedRead.result.error().message(), "read  holding/2 : i/o timeout");
  EXPECT_EQ(std::count(failedRead.out.begin(), failedRead.out.end(), '\n'), 2);
  EXPECT_THAT(failedRead.out, HasSubstr(R"("addr":1)"));
  EXPECT_THAT(failedRead.out, HasSubstr(R"("addr":3)"));
  EXPECT_EQ(reading.closes, 1);
}

TEST(Cat, AFailedWriteOfTheOutputIsAnError) {
  ClientScript script;
  script.replies = {{{0, 1}, {}}};
  std::ostringstream err;
  // A stream without a buffer starts in the bad state, so writes to it fail. cat() cannot be used
  // here, because it offers no way to pass a stream.
  std::ostream broken(nullptr);
  const auto schemes = test::scriptedSchemes(script);
  auto r = runCat(std::vector<std::string>{"modbus+tcp://h", "holding/0"}, {broken, err}, schemes);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("write output: "));
  EXPECT_EQ(script.closes, 1);
}

TEST(Cat, OverallDeadlineIsTheBudgetPerAddressTimesTheAddressesPlus3s) {
  const std::pair<std::string, Duration> cases[] = {
      {"mbus+rtu:///dev/ttyUSB0?baud=2400", 11166ms},
      {"modbus+tcp://10.0.0.1:502", 9s},
      {"modbus+tcp://10.0.0.1:502?timeout=500ms", 4500ms},
  };
  for (const auto& [uri, budget] : cases) {
    ClientScript script;
    script.replies.assign(3, {{0, 0}, {}});
    const auto before = Clock::now();
    const std::string kind = uri.starts_with("mbus") ? "mbus" : "holding";
    const Outcome r = cat({uri, kind + "/1", kind + "/2", kind + "/3"}, script);
    const auto after = Clock::now();
    ASSERT_TRUE(r.result) << uri << ": " << r.result.error().message();
    ASSERT_TRUE(script.deadline) << uri;
    EXPECT_GE(*script.deadline, before + budget) << uri;
    EXPECT_LE(*script.deadline, after + budget) << uri;
  }
}

}  // namespace
}  // namespace korvane::cmd
