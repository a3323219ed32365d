// The dispatcher as users meet it: the built program, its streams and its
// exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "integration/support/korvane.hpp"
#include "integration/support/process.hpp"

namespace korvane::test {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Runs the built program with different arguments and compares exit status, standard output and
// standard error, mostly as exact text. No simulator is started, so the outcome of each call has
// to follow from its arguments alone. Where a text is long, one run serves as the reference for
// others: the output of help for its aliases, and the usage of cat for its error cases. The last
// test turns to runProcess itself, using ordinary system programs.
TEST(Dispatch, UsageOnRequestAndOnNoArguments) {
  const ProcessResult help = korvane({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("korvane is a CLI for industrial fieldbus protocols.\n"));
  EXPECT_EQ(help.err, "");

  for (const std::string word : {"-h", "--help"}) {
    const ProcessResult r = korvane({word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, help.out) << word;
    EXPECT_EQ(r.err, "") << word;
  }

  // The same text goes to standard error with status 2 here, because a call without arguments is a
  // wrong call and not a request for help.
  const ProcessResult none = korvane({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, help.out);
}

TEST(Dispatch, UnknownCommands) {
  // Names are matched with their case, so CAT is unknown. A near miss gets a suggestion while
  // nosuch gets none, and a word looked up through help is reported with the prefix "korvane
  // help:". With a single dash, -help is not the alias --help.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-help"}, "korvane: unknown command \"-help\" (did you mean help?)\n"},
      {{"CAT", "modbus+tcp://h", "holding/0"},
       "korvane: unknown command \"CAT\" (did you mean cat?)\n"},
      {{"kat"}, "korvane: unknown command \"kat\" (did you mean cat?)\n"},
      {{"help", "set-adress"},
       "korvane help: unknown command \"set-adress\" (did you mean set-address?)\n"},
      {{"help", "nosuch"}, "korvane help: unknown command \"nosuch\"\n"},
  };
  for (const auto& [args, line] : cases) {
    const ProcessResult r = korvane(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, line + "Run 'korvane help' for usage.\n");
  }
}

TEST(Dispatch, VersionIgnoresFurtherArguments) {
  const ProcessResult version = korvane({"version", "extra"});
  EXPECT_EQ(version.status, 0);
  // MatchesRegex has to match the whole output, so an additional line would fail the test too.
  EXPECT_THAT(version.out,
              MatchesRegex("korvane [0-9]+\\.[0-9]+\\.[0-9]+\ncommit: [0-9a-f]+\n"
                           "date:   [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\n"));
  EXPECT_EQ(version.err, "");
  for (const std::string word : {"version", "-v", "--version"}) {
    EXPECT_EQ(korvane({word}).out, version.out) << word;
  }
}

TEST(Dispatch, CommandHelpIsTheSameEitherWay) {
  for (const std::string command :
       {"cat", "set", "scan", "set-address", "diagnose", "poll", "release"}) {
    const ProcessResult viaHelp = korvane({"help", command});
    // The second form puts a word before -h, to show that help is still recognized after a
    // positional argument. Only the first element needs its type spelled out; the braces after it
    // follow from that.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{command, "-h"}, {command, "x", "-h"}}) {
      const ProcessResult direct = korvane(args);
      EXPECT_EQ(viaHelp.status, direct.status) << command;
      EXPECT_EQ(viaHelp.out, direct.out) << command;
      EXPECT_EQ(viaHelp.err, direct.err) << command;
    }
  }
}

// Option handling as a real command (cat) shows it; none of these reach a device.
TEST(Dispatch, OptionsAndPositionalsThroughACommand) {
  const std::string usage = korvane({"cat", "-h"}).out;
  // Stops the test if there is no usage text, since the cases below build their expected output
  // from it.
  ASSERT_THAT(usage, StartsWith("Usage: korvane cat "));
  const std::string hint = "Run 'korvane help cat' for usage.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  // Each row gives the arguments, then standard output, then standard error. An empty string means
  // that the stream must stay empty.
  const Case cases[] = {
      // after "--" everything is positional, so "-x" meets the address grammar
      {{"cat", "--", "modbus+tcp://127.0.0.1:1", "-x"},
       "",
       "korvane: cat: invalid addr \"-x\": invalid spec: -x\n" + hint},
      // an unknown option leaves its word positional and fails in the parser
      {{"cat", "--bogus", "5"}, "", "korvane: cat: flag provided but not defined: -bogus\n" + hint},
      // "-h" after "--" is a word, yet the usage text goes to standard output
      {{"cat", "--", "-h"}, usage, "korvane: cat: requires URI and at least one address\n" + hint},
      {{"cat"}, "", usage + "korvane: cat: requires URI and at least one address\n" + hint},
      // the factory's errors are usage errors
      {{"cat", "127.0.0.1:1502", "holding/0"},
       "",
       "korvane: cat: invalid URI \"127.0.0.1:1502\": no scheme: did you mean "
       "modbus+tcp://127.0.0.1:1502?\n" +
           hint},
  };
  for (const auto& c : cases) {
    const ProcessResult r = korvane(c.args);
    // The complete argument list labels a failure, because every row starts with the same word.
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
  }
}

// The helper the process tests share: input, environment and the time limit.
TEST(ProcessHelper, InputEnvironmentAndTimeLimit) {
  // cat ends only when its input ends, so this also shows that the helper closes the child's
  // standard input after writing.
  const ProcessResult echoed = runProcess("cat", {.input = "a\nb"});
  EXPECT_EQ(echoed.status, 0);
  EXPECT_EQ(echoed.out, "a\nb");

  // A variable given with an empty value in braces is removed, not set to an empty string.
  // printenv prints the one it finds and exits with 1 because the other is missing.
  const ProcessResult env = runProcess(
      "printenv", {.args = {"KORVANE_SET", "HOME"}, .env = {{"KORVANE_SET", "1"}, {"HOME", {}}}});
  EXPECT_EQ(env.out, "1\n");
  EXPECT_EQ(env.status, 1);  // HOME was removed

  // The program would run for 30 s, so a limit of 200 ms is certain to strike first.
  const ProcessResult slow =
      runProcess("sleep", {.args = {"30"}, .timeout = std::chrono::milliseconds(200)});
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.signal, SIGKILL);

  // A program that cannot be started is reported through the error text.
  EXPECT_NE(runProcess("/nonexistent/program").error, "");
}

}  // namespace
}  // namespace korvane::test
