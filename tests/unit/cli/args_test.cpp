#include "cli/args.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane::cli {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// The scan command's shape: a boolean, a duration and an integer option.
struct Command {
  std::ostringstream out, err;
  Streams streams{out, err};
  FlagSet fs;
  bool json = false;
  Duration timeout{};
  int64_t primary = 0;

  explicit Command(const Args& args) : fs(newSubFlagSet("scan", args, streams)) {
    fs.BoolVar(json, "json", false, "print JSON");
    fs.DurationVar(timeout, "timeout", 500ms, "per address");
    fs.IntVar(primary, "primary", -1, "primary address");
    fs.SetUsage([this] { fs.Output() << "Usage: korvane scan <uri>\n"; });
  }
};

TEST(Args, HelpRequestedAnywhere) {
  EXPECT_TRUE(helpRequested(Args{"uri", "--", "-h"}));
  EXPECT_TRUE(helpRequested(Args{"-help"}));
  EXPECT_TRUE(helpRequested(Args{"x", "--help"}));
  EXPECT_FALSE(helpRequested(Args{"--h", "-H", "---help", "-h=1", "help"}));
  EXPECT_FALSE(helpRequested(Args{}));
}

TEST(Args, FlagTakesValue) {
  Command c({});
  const std::pair<std::string, bool> cases[] = {
      {"--timeout", true},    {"-timeout=2s", true}, {"---primary", true}, {"--json", false},
      {"--json=true", false}, {"--bogus", false},    {"--", false},        {"timeout", true},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(flagTakesValue(c.fs, arg), want) << arg;
}

TEST(Args, SplitSeparatesOptionsFromPositionals) {
  struct Case {
    Args args, options, positionals;
  };
  const Case cases[] = {
      // a boolean does not swallow the URI; a duration takes the next word
      {{"--json", "mbus+rtu:///dev/ttyUSB0", "--timeout", "2s"},
       {"--json", "--timeout", "2s"},
       {"mbus+rtu:///dev/ttyUSB0"}},
      {{"uri", "--timeout=2s", "x"}, {"--timeout=2s"}, {"uri", "x"}},
      // an unknown option leaves its word positional
      {{"--bogus", "5"}, {"--bogus"}, {"5"}},
      // a word beginning with a dash is an option of its own
      {{"--primary", "-1"}, {"--primary", "-1"}, {}},
      {{"--timeout", "--json"}, {"--timeout", "--json"}, {}},
      // an empty word counts as a value
      {{"--timeout", ""}, {"--timeout", ""}, {}},
      {{"--timeout"}, {"--timeout"}, {}},
      {{"---timeout", "1s"}, {"---timeout", "1s"}, {}},
      // "--" ends the options and is dropped
      {{"--", "uri", "-x", "--json"}, {}, {"uri", "-x", "--json"}},
      {{"a", "--json", "--", "--", "b"}, {"--json"}, {"a", "--", "b"}},
      {{"--timeout", "--", "x"}, {"--timeout"}, {"x"}},
      {{"-", "", "a"}, {}, {"-", "", "a"}},
  };
  for (const auto& c : cases) {
    Command cmd(c.args);
    SplitArgs split = splitArgs(cmd.fs, c.args);
    EXPECT_EQ(split.options, c.options) << ::testing::PrintToString(c.args);
    EXPECT_EQ(split.positionals, c.positionals) << ::testing::PrintToString(c.args);
  }
}

TEST(Args, ParseTakesOptionsAnywhere) {
  const Args args = {"--json", "uri", "--timeout", "2s", "x", "--primary=-1"};
  Command c(args);
  auto parsed = parseArgs(c.fs, args);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->help);
  EXPECT_EQ(parsed->positionals, (Args{"uri", "x"}));
  EXPECT_TRUE(c.json);
  EXPECT_EQ(c.timeout, 2s);
  EXPECT_EQ(c.primary, -1);
  EXPECT_EQ(c.out.str() + c.err.str(), "");
}

TEST(Args, AttachedAndSeparateValuesAreEquivalent) {
  for (const Args& args : {Args{"--timeout=2s", "uri"}, Args{"uri", "--timeout", "2s"},
                           Args{"-timeout", "2s", "uri"}}) {
    Command c(args);
    auto parsed = parseArgs(c.fs, args);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->positionals, Args{"uri"});
    EXPECT_EQ(c.timeout, 2s);
  }
}

TEST(Args, HelpGoesToStandardOutput) {
  for (const Args& args : {Args{"uri", "-h"}, Args{"--help", "--bogus"}, Args{"-help", "x"}}) {
    Command c(args);
    auto parsed = parseArgs(c.fs, args);
    ASSERT_TRUE(parsed) << args[0];
    EXPECT_TRUE(parsed->help);
    EXPECT_EQ(c.out.str(), "Usage: korvane scan <uri>\n");
    EXPECT_EQ(c.err.str(), "");
  }
}

TEST(Args, HelpAfterDoubleDashIsPositionalButUsageStillGoesToOutput) {
  const Args args = {"--", "-h", "--bogus"};
  Command c(args);
  auto parsed = parseArgs(c.fs, args);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->help);
  EXPECT_EQ(parsed->positionals, (Args{"-h", "--bogus"}));
  EXPECT_EQ(&c.fs.Output(), &c.out);
}

TEST(Args, ErrorsAreUsageErrorsOfOneLine) {
  const std::pair<Args, std::string> cases[] = {
      {{"--bogus", "5"}, "flag provided but not defined: -bogus"},
      {{"uri", "--timeout"}, "flag needs an argument: -timeout"},
      {{"--json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"--primary", "x", "uri"}, "invalid value \"x\" for flag -primary: parse error"},
  };
  for (const auto& [args, message] : cases) {
    Command c(args);
    auto parsed = parseArgs(c.fs, args);
    ASSERT_FALSE(parsed) << message;
    EXPECT_EQ(parsed.error().message(), message);
    EXPECT_TRUE(isUsageError(parsed.error()));
    EXPECT_EQ(c.err.str(), "");
    EXPECT_EQ(c.out.str(), "");
  }
}

}  // namespace
}  // namespace korvane::cli
