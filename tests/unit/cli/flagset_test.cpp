#include "cli/flagset.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane::cli {
namespace {

using namespace std::chrono_literals;

// One option of each kind, with defaults that differ from the zero value and
// defaults that do not, and a one-letter boolean.
struct Options {
  // Declared before fs because members are built in declaration order and fs takes this stream in
  // its constructor.
  std::ostringstream output;
  FlagSet fs{"test", output};
  bool json = false, q = false, verbose = false;
  int64_t from = 0, count = 0;
  std::string mask, name;
  Duration timeout{};

  // The usage callback holds this, and the set later writes into these members, so an Options has
  // to stay where it was built.
  Options() {
    fs.BoolVar(json, "json", false, "print JSON");
    fs.BoolVar(q, "q", false, "alias");
    fs.BoolVar(verbose, "v", true, "verbose");
    fs.IntVar(from, "from", 1, "first\nsecond line");
    fs.IntVar(count, "count", 0, "n");
    fs.StringVar(mask, "mask", "FF", "the mask");
    fs.StringVar(name, "name", "", "a name");
    fs.DurationVar(timeout, "timeout", 2s, "per address");
    fs.SetUsage([this] { fs.Output() << "usage of test\n"; });
  }

  Result<> parse(std::vector<std::string> args) { return fs.Parse(args); }
};

TEST(FlagSet, DefinitionSetsDefaults) {
  Options o;
  EXPECT_EQ(o.from, 1);
  EXPECT_EQ(o.mask, "FF");
  EXPECT_EQ(o.timeout, 2s);
  EXPECT_TRUE(o.verbose);
}

TEST(FlagSet, ListingIsSortedWithTypeWordsAndDefaults) {
  Options o;
  o.fs.PrintDefaults();
  // Sorted by name, not by definition order, in which json came first. A default equal to the zero
  // value, such as count's 0, is left out; a string default is quoted. The one-letter booleans
  // keep their text on the option's own line after a tab.
  EXPECT_EQ(o.output.str(),
            "  -count int\n    \tn\n"
            "  -from int\n    \tfirst\n    \tsecond line (default 1)\n"
            "  -json\n    \tprint JSON\n"
            "  -mask string\n    \tthe mask (default \"FF\")\n"
            "  -name string\n    \ta name\n"
            "  -q\talias\n"
            "  -timeout duration\n    \tper address (default 2s)\n"
            "  -v\tverbose (default true)\n");
}

TEST(FlagSet, DefaultUsageNamesTheSet) {
  std::ostringstream output;
  FlagSet fs("scan", output);
  bool json = false;
  fs.BoolVar(json, "json", false, "print JSON");
  fs.Usage();
  EXPECT_EQ(output.str(), "Usage of scan:\n  -json\n    \tprint JSON\n");
}

TEST(FlagSet, AcceptedValues) {
  Options o;
  // One or two dashes mean the same, and a value follows either = or as the next argument. After
  // --from, -0x1f is taken as a value, -(16 + 15) = -31; --name=a=b splits at the first =.
  ASSERT_TRUE(o.parse({"-json", "--q=F", "-v=false", "--from", "-0x1f", "-count=1_000", "--mask",
                       "-x", "--name=a=b", "--timeout", "1m30s"}));
  EXPECT_TRUE(o.json);
  EXPECT_FALSE(o.q);
  EXPECT_FALSE(o.verbose);
  EXPECT_EQ(o.from, -31);
  EXPECT_EQ(o.count, 1000);
  EXPECT_EQ(o.mask, "-x");  // a value may begin with a dash
  EXPECT_EQ(o.name, "a=b");
  EXPECT_EQ(o.timeout, 90s);
  EXPECT_TRUE(o.fs.Args().empty());
  EXPECT_EQ(o.output.str(), "");
}

TEST(FlagSet, IntegerForms) {
  const std::pair<std::string, int64_t> cases[] = {
      {"42", 42},      {"+7", 7},      {"-1", -1},   {"0x1F", 31},
      {"0o17", 15},    {"017", 15},    {"0b101", 5}, {"9223372036854775807", INT64_MAX},
      {"1_000", 1000}, {"-0b1_0", -2},
  };
  for (const auto& [text, want] : cases) {
    Options o;
    ASSERT_TRUE(o.parse({"--count", text})) << text;
    EXPECT_EQ(o.count, want) << text;
  }
}

TEST(FlagSet, BooleanWords) {
  for (std::string word : {"1", "t", "T", "TRUE", "true", "True"}) {
    Options o;
    ASSERT_TRUE(o.parse({"--json=" + word})) << word;
    EXPECT_TRUE(o.json) << word;
  }
  // Parsed into an option whose default is true, so that a word with no effect would show.
  for (std::string word : {"0", "f", "F", "FALSE", "false", "False"}) {
    Options o;
    ASSERT_TRUE(o.parse({"--v=" + word})) << word;
    EXPECT_FALSE(o.verbose) << word;
  }
}

TEST(FlagSet, ErrorsAreReturnedInOneLineWithoutTheUsage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-H"}, "flag provided but not defined: -H"},
      {{"--tiemout=1s"}, "flag provided but not defined: -tiemout (did you mean -timeout?)"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--timeout"}, "flag needs an argument: -timeout"},
      {{"--json", "--from"}, "flag needs an argument: -from"},
      {{"--from", "x"}, "invalid value \"x\" for flag -from: parse error"},
      {{"--from", ""}, "invalid value \"\" for flag -from: parse error"},
      {{"--from=1__0"}, "invalid value \"1__0\" for flag -from: parse error"},
      {{"--from=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -from: value out of range"},
      {{"--from=-0x8000000000000001"},
       "invalid value \"-0x8000000000000001\" for flag -from: value out of range"},
      {{"--timeout", "5"}, "invalid value \"5\" for flag -timeout: parse error"},
      {{"--timeout", "--json"}, "invalid value \"--json\" for flag -timeout: parse error"},
      {{"--json=yes"}, "invalid boolean value \"yes\" for -json: parse error"},
      {{"--json="}, "invalid boolean value \"\" for -json: parse error"},
      {{"--q=\t"}, "invalid boolean value \"\\t\" for -q: parse error"},
  };
  for (const auto& [args, message] : cases) {
    Options o;
    auto r = o.parse(args);
    ASSERT_FALSE(r) << args[0];
    EXPECT_EQ(r.error().message(), message);
    EXPECT_FALSE(r.error().is(errHelp));
    EXPECT_EQ(o.output.str(), "");
  }
}

TEST(FlagSet, HelpWordsPrintUsageUnlessDefined) {
  for (std::string word : {"-h", "--h", "-help", "--help", "-help=1"}) {
    Options o;
    // --bogus comes after the help word and is not reached; otherwise its own message would
    // appear.
    auto r = o.parse({"--json", word, "--bogus"});
    ASSERT_FALSE(r) << word;
    EXPECT_TRUE(r.error().is(errHelp)) << word;
    EXPECT_EQ(o.output.str(), "usage of test\n") << word;
    EXPECT_TRUE(o.json);  // options before the help word were taken
  }
  Options o;
  bool help = false;
  o.fs.BoolVar(help, "h", false, "mine");
  ASSERT_TRUE(o.parse({"-h"}));
  EXPECT_TRUE(help);
}

TEST(FlagSet, StopsAtTheFirstNonOption) {
  Options o;
  ASSERT_TRUE(o.parse({"--json", "uri", "--q"}));
  EXPECT_EQ(o.fs.Args(), (std::vector<std::string>{"uri", "--q"}));
  EXPECT_FALSE(o.q);

  Options dashes;
  ASSERT_TRUE(dashes.parse({"--", "--q"}));
  EXPECT_EQ(dashes.fs.Args(), (std::vector<std::string>{"--q"}));

  Options lone;
  // A lone dash counts as an argument and stays in Args, whereas -- ends the options and is
  // dropped.
  ASSERT_TRUE(lone.parse({"-", "--q"}));
  EXPECT_EQ(lone.fs.Args(), (std::vector<std::string>{"-", "--q"}));
}

}  // namespace
}  // namespace korvane::cli
