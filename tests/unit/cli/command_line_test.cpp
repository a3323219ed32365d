#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane::cli {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

const HelpText help{.synopsis = "<uri> [flags]",
                    .about = "Reads a thing.\n",
                    .examples = "  korvane read x\n",
                    .notes = "A note.\n"};

// A command with both shared groups and the output texts of the scans.
struct Scan {
  std::ostringstream out, err;
  Streams streams{out, err};
  Args args;
  CommandLine line;
  OutputOptions output;
  Duration timeout{};

  explicit Scan(Args a, OutputHelp texts = {.json = "as JSON",
                                            .quiet = "no progress",
                                            .quietAlias = "alias for --quiet"})
      : args(std::move(a)), line("read", help, args, streams) {
    line.DefineOutput(output, texts);
    line.DefineTimeout(timeout, 500ms, "per attempt");
  }
};

TEST(CommandLine, HelpHasTheStandardShapeAndGoesToStandardOutput) {
  Scan c({"uri", "--help"});
  auto operands = c.line.Parse();
  ASSERT_TRUE(operands);
  EXPECT_FALSE(operands->has_value());
  EXPECT_EQ(c.out.str(),
            "Usage: korvane read <uri> [flags]\n\nReads a thing.\n\n"
            "Flags:\n"
            "  -json\n    \tas JSON\n"
            "  -q\talias for --quiet\n"
            "  -quiet\n    \tno progress\n"
            "  -timeout duration\n    \tper attempt (default 500ms)\n"
            "\nExamples:\n  korvane read x\n\nA note.\n");
  EXPECT_EQ(c.err.str(), "");
}

TEST(CommandLine, WithoutOptionsTheHelpHasNoFlagsSection) {
  std::ostringstream out, err;
  const Args args = {"-h"};
  CommandLine line(
      "release",
      {.synopsis = "<path>", .about = "Frees.\n", .examples = "  x\n", .section = "Systemd"}, args,
      {out, err});
  ASSERT_TRUE(line.Parse());
  EXPECT_EQ(out.str(), "Usage: korvane release <path>\n\nFrees.\n\nSystemd:\n  x\n");
}

TEST(CommandLine, OutputGroupAndTimeoutGroup) {
  const std::tuple<Args, bool, bool, Duration> cases[] = {
      {{"uri"}, false, false, 500ms},
      {{"-q", "uri", "--json"}, true, true, 500ms},
      {{"--quiet=true", "--timeout", "2s", "uri"}, false, true, 2s},
      {{"uri", "-json=false", "-timeout=1ms"}, false, false, 1ms},
  };
  for (const auto& [args, json, quiet, timeout] : cases) {
    Scan c(args);
    auto operands = c.line.Parse();
    ASSERT_TRUE(operands && *operands) << args[0];
    EXPECT_EQ(**operands, Args{"uri"});
    EXPECT_EQ(c.output.json, json) << args[0];
    EXPECT_EQ(c.output.quiet, quiet) << args[0];
    EXPECT_EQ(c.timeout, timeout) << args[0];
  }
}

TEST(CommandLine, AnOutputGroupWithoutProgressHasNoQuiet) {
  for (const auto& [arg, name] : {std::pair{"-q", "-q"}, std::pair{"--quiet", "-quiet"}}) {
    Scan c({"uri", arg}, {.json = "as JSON"});
    auto operands = c.line.Parse();
    ASSERT_FALSE(operands) << arg;
    EXPECT_TRUE(isUsageError(operands.error()));
    EXPECT_EQ(operands.error().message(), std::string("flag provided but not defined: ") + name);
  }
}

TEST(CommandLine, AMissingOperandPrintsTheUsageOnStandardError) {
  Scan c({"--json"});
  auto operands = c.line.Parse();
  ASSERT_TRUE(operands && *operands && (*operands)->empty());
  const Error err = c.line.Missing("URI required");
  EXPECT_TRUE(isUsageError(err));
  EXPECT_EQ(err.message(), "URI required");
  EXPECT_TRUE(c.err.str().starts_with("Usage: korvane read <uri> [flags]\n")) << c.err.str();
  EXPECT_EQ(c.out.str(), "");
}

TEST(CommandLine, TimeoutAboveZero) {
  EXPECT_TRUE(RequireTimeoutAboveZero(1ms));
  for (const auto& [timeout, message] :
       {std::pair{Duration::zero(), "(got 0s)"}, std::pair{Duration(-1500ms), "(got -1.5s)"}}) {
    auto checked = RequireTimeoutAboveZero(timeout);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(isUsageError(checked.error()));
    EXPECT_EQ(checked.error().message(), std::string("--timeout must be above 0 ") + message);
  }
}

}  // namespace
}  // namespace korvane::cli
