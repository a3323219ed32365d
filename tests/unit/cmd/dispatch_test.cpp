/*
 * Runs the dispatcher on argument lists and compares exit status, standard output and standard
 * error with exact text. The status cases go through a small fake table, so a command that echoes
 * a word and one without a function stand in for real commands. The usage text and the table rows
 * are checked against the real table from commands(). Each call gets fresh string streams, so no
 * case sees the output of another.
 */
#include "cmd/dispatch.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/args.hpp"

namespace korvane::cmd {
namespace {

using Args = std::vector<std::string>;

// A command that follows the common calling order: one word to echo, and
// --fail to fail while working.
Result<> runEcho(std::span<const std::string> args, const cli::Streams& streams) {
  // The flag set takes the arguments before they are parsed, and where fs.Output() leads differs
  // by call: plain `echo` puts the usage text on standard error, while `echo x -- -h` puts it on
  // standard output.
  auto fs = cli::newSubFlagSet("echo", args, streams);
  bool failing = false;
  // parseArgs writes through this reference, so the flag must be registered before parsing and
  // `failing` must outlive it.
  fs.BoolVar(failing, "fail", false, "fail while working");
  fs.SetUsage([&] {
    fs.Output() << "Usage: korvane echo <word>\n";
    fs.PrintDefaults();
  });
  // A parser error leaves here without fs.Usage(), which is why the cases with a bad flag expect
  // the dispatcher lines alone.
  auto parsed = TRY(cli::parseArgs(fs, args));
  // Help must return before the word count: `echo -h` has no word and still has to end with status
  // 0. The usage text has been printed by then, since nothing on this path prints it.
  if (parsed.help) return {};
  if (parsed.positionals.size() != 1) {
    fs.Usage();
    // The kind of error picks the status: a usage error gives 2 and the "Run 'korvane help echo'"
    // hint, while the plain errorf below gives 1 and no hint.
    return fail(usageErrorf("requires one word"));
  }
  if (failing) return fail(errorf("boom"));
  streams.out << parsed.positionals[0] << '\n';
  return {};
}

// A null function marks a command that is listed but cannot run; both `later x` and `help later`
// then answer with status 1 and "not available yet".
const Command table[] = {
    {"echo", "<word>", "Print a word", runEcho},
    {"later", "", "Not written yet", nullptr},
};

// The first line comes from runEcho's own usage function, the rest from PrintDefaults, which shows
// the flag with one dash although `--fail` is accepted too.
constexpr std::string_view echoUsage =
    "Usage: korvane echo <word>\n  -fail\n    \tfail while working\n";

struct Outcome {
  int status;
  std::string out, err;
};

// Main writes into the two local streams, and their text is copied out only after it has returned.
// The fake table is the default.
Outcome run(const Args& args, std::span<const Command> commands = table) {
  std::ostringstream out, err;
  const int status = Main(args, {out, err}, commands);
  return {status, out.str(), err.str()};
}

std::string usageOf(std::span<const Command> commands) {
  std::ostringstream out;
  printUsage(out, commands);
  return out.str();
}

// Compared as one string, so order and blanks count: names are padded to 15 columns, as in
// `set-address` (11) plus four blanks.
TEST(Dispatch, GeneralUsageListsTheCommandTable) {
  EXPECT_EQ(usageOf(commands()),
            "korvane is a CLI for industrial fieldbus protocols.\n"
            "\n"
            "Usage:\n"
            "\n"
            "    korvane <command> [arguments]\n"
            "\n"
            "The commands are:\n"
            "\n"
            "    cat            Read values from a Modbus/M-Bus/BACnet device\n"
            "    set            Write values to a Modbus device\n"
            "    scan           Discover devices (M-Bus bus, Modbus units, BACnet objects)\n"
            "    set-address    Re-address an M-Bus device\n"
            "    diagnose       Sweep serial settings for an M-Bus device\n"
            "    poll           Continuously poll devices and publish to NATS or MQTT\n"
            "    release        Release a stuck serial port\n"
            "\n"
            "Use \"korvane help <command>\" for more information about a command.\n"
            "\n"
            "Serial URI parameters (mbus+rtu, modbus+rtu):\n"
            "\n"
            "    baud=300|600|1200|2400|4800|9600|19200|38400|57600|115200\n"
            "    parity=E|O|N   data=7|8   stop=1|2\n"
            "    M-Bus standard: baud=2400&parity=E&data=8&stop=1\n"
            "\n"
            "BACnet/IP URI parameters (bacnet+ip):\n"
            "\n"
            "    device=N (required)   pace=100ms   timeout=3s   retries=2\n"
            "\n"
            "Wireless M-Bus URI parameters (wmbus+rtu, wmbus+file):\n"
            "\n"
            "    receiver=im871a|amb8465   mode=t1|c1|c1,t1   keys=/path (owner-only)\n"
            "    timeout=60s   silent_after=15m\n"
            "\n"
            "Environment:\n"
            "\n"
            "    KORVANE_DEBUG=1   Verbose protocol-level logging to stderr\n");
}

TEST(Dispatch, CommandTableRows) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"cat", "<uri> <addr> [addr...]"},
      {"set", "<uri> <addr=value> [addr=value...]"},
      {"scan", "<uri> [options]"},
      {"set-address", "<mbus-uri> --secondary <addr> --new-primary <N>"},
      {"diagnose", "<uri> --address <N> [options]"},
      {"poll", "--config <poll.yaml> [--once] [--dry-run]"},
      {"release", "<device-path>"},
  };
  // This has to be an ASSERT: with fewer commands than rows, the loop would index past the end of
  // the table.
  ASSERT_EQ(commands().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(commands()[i].name, rows[i].first);
    EXPECT_EQ(commands()[i].synopsis, rows[i].second);
    // Compares addresses, not contents: the lookup must return the entry inside the table itself,
    // and commands() must give the same storage on each call.
    EXPECT_EQ(findSubcmd(rows[i].first), &commands()[i]);
  }
  // Lookup is exact in case, and `help` is no table entry; the dispatcher handles that word
  // itself.
  EXPECT_EQ(findSubcmd("Cat"), nullptr);
  EXPECT_EQ(findSubcmd("help"), nullptr);
}

TEST(Dispatch, StatusesAndStreams) {
  const std::string usage = usageOf(table);
  const std::string version = "korvane 1.2.3\ncommit: 0123abc\ndate:   2026-01-02T03:04:05Z\n";
  const std::string echoHint = "Run 'korvane help echo' for usage.\n";
  struct Case {
    Args args;
    int status;
    std::string out, err;
  };
  // The general usage goes to standard error with status 2 when no command is given, but to
  // standard output with status 0 when asked for. `-h` and `--help` are help words in first place,
  // `-help` is not. After `help` only the next word counts: `help nosuch echo` fails on `nosuch`,
  // and `help echo extra` ignores `extra`.
  const Case cases[] = {
      {{}, 2, "", usage},
      {{"help"}, 0, usage, ""},
      {{"-h", "x"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"-help"},
       2,
       "",
       "korvane: unknown command \"-help\" (did you mean help?)\nRun 'korvane help' for usage.\n"},
      {{"ECHO"},
       2,
       "",
       "korvane: unknown command \"ECHO\" (did you mean echo?)\nRun 'korvane help' for usage.\n"},
      {{""}, 2, "", "korvane: unknown command \"\"\nRun 'korvane help' for usage.\n"},
      {{"help", "nosuch", "echo"},
       2,
       "",
       "korvane help: unknown command \"nosuch\"\nRun 'korvane help' for usage.\n"},
      {{"help", "echo", "extra"}, 0, std::string(echoUsage), ""},
      {{"echo", "-h"}, 0, std::string(echoUsage), ""},
      {{"echo", "a", "-h", "--bogus"}, 0, std::string(echoUsage), ""},
      // options are parsed in order: the unknown one fails before the help word
      {{"echo", "--bogus", "-h"},
       2,
       "",
       "korvane: echo: flag provided but not defined: -bogus\n" + echoHint},
      {{"version", "extra"}, 0, version, ""},
      {{"-v"}, 0, version, ""},
      {{"--version"}, 0, version, ""},
      {{"echo", "hi"}, 0, "hi\n", ""},
      {{"echo", "--", "-x"}, 0, "-x\n", ""},
      {{"echo", "--fail", "hi"}, 1, "", "korvane: echo: boom\n"},
      // a shortfall: the usage text, then the two dispatcher lines
      {{"echo"}, 2, "", std::string(echoUsage) + "korvane: echo: requires one word\n" + echoHint},
      // a parser error: the two dispatcher lines alone
      {{"echo", "--bogus", "5"},
       2,
       "",
       "korvane: echo: flag provided but not defined: -bogus\n" + echoHint},
      {{"echo", "--fail=maybe"},
       2,
       "",
       "korvane: echo: invalid boolean value \"maybe\" for -fail: parse error\n" + echoHint},
      {{"echo", "--fial"},
       2,
       "",
       "korvane: echo: flag provided but not defined: -fial (did you mean -fail?)\n" + echoHint},
      // "-h" after "--" is a word, but the usage text goes to standard output
      {{"echo", "x", "--", "-h"},
       2,
       std::string(echoUsage),
       "korvane: echo: requires one word\n" + echoHint},
      {{"later", "x"}, 1, "", "korvane: later: later is not available yet\n"},
      {{"help", "later"}, 1, "", "korvane: later: later is not available yet\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    // Printed with each failure, since the loop alone would not tell which argument list went
    // wrong. The checks are EXPECTs, so the remaining cases still run.
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
  }
}

}  // namespace
}  // namespace korvane::cmd
