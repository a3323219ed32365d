// set in-process, on a scripted client: pairs written one at a time with
// their confirmations, and every way it fails.

#include <gtest/gtest.h>

#include "cmd/commands.hpp"
#include "proto/addr.hpp"
#include "unit/cmd/scripted_client.hpp"

namespace korvane::cmd {
namespace {

using namespace std::chrono_literals;
using test::ClientScript;
using test::Outcome;

// Runs the command on scripted clients, so no port or network is touched. The script is both input
// and record: it holds the errors to raise before the call and the counts and writes after it.
Outcome set(const std::vector<std::string>& args, ClientScript& script) {
  return test::runScripted(runSet, args, script);
}

// Builds the expected address with the program's own parser. The text must be a valid spec, as the
// result is not checked here.
proto::ReadSpec spec(std::string_view text) {
  return addr::ParseReadSpec(text).value();
}

TEST(Set, WritesEachPairAndConfirmsIt) {
  ClientScript script;
  const Outcome r = set({"modbus+tcp://10.0.0.1:502?unit=1", "holding/10@u16=1234", "coil/0:3=101",
                         "coil/0= on", "holding/10=1=2", "holding/12@f32be=4000*0.1"},
                        script);
  ASSERT_TRUE(r.result) << r.result.error().message();
  // Each confirmation repeats the address and value as typed. The value " on" keeps its leading
  // space, hence the two spaces after the equals sign, and 4000*0.1 is not worked out by the
  // command.
  EXPECT_EQ(r.out,
            "OK holding/10@u16 = 1234\n"
            "OK coil/0:3 = 101\n"
            "OK coil/0 =  on\n"
            "OK holding/10 = 1=2\n"
            "OK holding/12@f32be = 4000*0.1\n");
  // The value text reaches the client unchanged: split at the first "=", not trimmed.
  const std::vector<std::pair<proto::ReadSpec, std::string>> want = {
      {spec("holding/10@u16"), "1234"},
      {spec("coil/0:3"), "101"},
      {spec("coil/0"), " on"},
      {spec("holding/10"), "1=2"},
      {spec("holding/12@f32be"), "4000*0.1"},
  };
  // Compares order as well as content: the pairs have to arrive in the order of the arguments.
  EXPECT_EQ(script.writes, want);
  // All five pairs share one client, which is closed once at the end.
  EXPECT_EQ(script.closes, 1);
}

// Pairs are parsed as they are reached, not all up front. A bad second pair therefore leaves the
// first one written and confirmed, with nothing undone, and the third is not tried.
TEST(Set, ABadPairStopsAfterTheEarlierPairsWereWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"holding/10", "invalid pair \"holding/10\", expected addr=value"},
      {"=5", "invalid addr \"\": invalid spec: "},
      {"holding/x=5", "invalid addr \"holding/x\": invalid addr: parsing \"x\": invalid syntax"},
  };
  for (const auto& [pair, message] : cases) {
    // The counts and writes add up in a script, so each row needs a fresh one.
    ClientScript script;
    const Outcome r = set({"modbus+tcp://h", "holding/1=7", pair, "holding/2=8"}, script);
    ASSERT_FALSE(r.result) << pair;
    EXPECT_EQ(r.result.error().message(), message);
    EXPECT_TRUE(isUsageError(r.result.error())) << pair;
    EXPECT_EQ(r.out, "OK holding/1 = 7\n");
    EXPECT_EQ(script.writes.size(), 1u);
    // The client was already open when the pair failed, so it must still be closed.
    EXPECT_EQ(script.closes, 1);
  }
}

TEST(Set, WrongCallsBeforeOpening) {
  // In the third row the pair lacks its equals sign too, yet the URI is what gets reported. The
  // last row shows that a flag is still recognised behind the URI.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "requires URI and at least one addr=value pair"},
      {{"modbus+tcp://h"}, "requires URI and at least one addr=value pair"},
      // The URI is checked before any pair.
      {{"/dev/ttyUSB0", "holding/10"},
       "invalid URI \"/dev/ttyUSB0\": no scheme: a serial device is written "
       "mbus+rtu:///dev/ttyUSB0 or modbus+rtu:///dev/ttyUSB0"},
      {{"modbus+tcp://h", "--json", "holding/1=2"}, "flag provided but not defined: -json"},
  };
  for (const auto& [args, message] : cases) {
    ClientScript script;
    const Outcome r = set(args, script);
    ASSERT_FALSE(r.result) << message;
    EXPECT_EQ(r.result.error().message(), message);
    EXPECT_TRUE(isUsageError(r.result.error()));
    // A wrong call has to be refused before the device is contacted.
    EXPECT_EQ(script.opens, 0);
  }

  ClientScript script;
  const Outcome help = set({"-h"}, script);
  ASSERT_TRUE(help.result);
  EXPECT_EQ(help.out.substr(0, help.out.find('\n')),
            "Usage: korvane set <uri> <addr=value> [addr=value...]");
  // Too few arguments print the same text as -h, but on the error stream.
  EXPECT_EQ(set({"modbus+tcp://h"}, script).err, help.out);
}

TEST(Set, FailuresWhileWorking) {
  ClientScript opening;
  opening.openError = errorf("open /dev/ttyUSB0: no such file or directory");
  const Outcome failedOpen = set({"modbus+rtu:///dev/ttyUSB0", "holding/1=2"}, opening);
  ASSERT_FALSE(failedOpen.result);
  // Unlike cat, the open error comes back as the client put it.
  EXPECT_EQ(failedOpen.result.error().message(), "open /dev/ttyUSB0: no such file or directory");
  EXPECT_FALSE(isUsageError(failedOpen.result.error()));
  // A client whose Open failed was never open, so it is not closed.
  EXPECT_EQ(opening.closes, 0);

  ClientScript writing;
  writing.writeError = errorf("mbus: write not supported");
  const Outcome failedWrite = set({"mbus+rtu:///dev/ttyUSB0", "mbus/5=1"}, writing);
  ASSERT_FALSE(failedWrite.result);
  // A failed write is reported with its address in front, which tells the user which pair it was.
  // The client's own error must remain recognisable inside the wrapped one.
  EXPECT_EQ(failedWrite.result.error().message(), "write mbus/5: mbus: write not supported");
  EXPECT_TRUE(failedWrite.result.error().is(*writing.writeError));
  EXPECT_FALSE(isUsageError(failedWrite.result.error()));
  // No confirmation may appear for a pair that was not written.
  EXPECT_EQ(failedWrite.out, "");
  EXPECT_EQ(writing.closes, 1);
}

// The expected 4600ms are 2 pairs * 800ms + 3s, with 800ms the budget per pair for this URI.
TEST(Set, OverallDeadlineIsTheBudgetPerPairTimesThePairsPlus3s) {
  ClientScript script;
  // The command sets its deadline at some moment between the two clock readings, so it must lie
  // between each of them plus 4600ms. This needs no tolerance, however slow the machine is.
  const auto before = Clock::now();
  const Outcome r =
      set({"modbus+rtu:///dev/ttyUSB0?baud=9600", "holding/1=1", "holding/2=2"}, script);
  const auto after = Clock::now();
  ASSERT_TRUE(r.result) << r.result.error().message();
  // The deadline is empty if the client was opened without one, so this has to hold before it is
  // read.
  ASSERT_TRUE(script.deadline);
  EXPECT_GE(*script.deadline, before + 4600ms);
  EXPECT_LE(*script.deadline, after + 4600ms);
}

}  // namespace
}  // namespace korvane::cmd
