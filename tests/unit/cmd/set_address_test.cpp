// set-address: its help, the --secondary forms it takes, every wrong call
// refused before the bus is touched, and the frames it sends to a scripted
// line: where the change goes, and that it stops when more than one meter
// answers. Whole meters on a simulated bus are in the integration tests.

#include "cmd/set_address.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/commands.hpp"
#include "unit/proto/mbus/scripted_peer.hpp"

namespace korvane::cmd {
namespace {

using mbus::test::Bytes;
using mbus::test::ScriptedPeer;
using ::testing::StartsWith;

struct Outcome {
  Result<> result;
  std::string out, err;
};

Outcome setAddress(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  auto result = runSetAddress(args, {out, err});
  return {std::move(result), out.str(), err.str()};
}

TEST(SetAddress, SecondaryForms) {
  const std::pair<std::string, std::string> ok[] = {
      {"12345678", "12345678.FFFF.FF.FF"},
      {"1234FFFF", "1234FFFF.FFFF.FF.FF"},
      {"12345678.SEC.10.02", "12345678.SEC.10.02"},
      // Characters are judged when the address is parsed.
      {"a.b.c.d", "a.b.c.d"},
  };
  for (const auto& [text, want] : ok) EXPECT_EQ(normalizeSecondaryFlag(text), want) << text;

  const std::pair<std::string, std::string> bad[] = {
      {"1234567", "secondary ID must be 8 digits (got \"1234567\")"},
      {"", "secondary ID must be 8 digits (got \"\")"},
      {"1.2", "expected ID or ID.MFR.VER.MED (got \"1.2\")"},
      {"12345678.SEC.10.02.", "expected ID or ID.MFR.VER.MED (got \"12345678.SEC.10.02.\")"},
  };
  for (const auto& [text, message] : bad) {
    auto r = normalizeSecondaryFlag(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message);
  }
}

// Each wrong call is a usage error; the URI names no port, so a call that
// got as far as opening would fail differently.
TEST(SetAddress, WrongCallsAreUsageErrors) {
  const std::string uri = "mbus+rtu:///nonexistent/ttyUSB9";
  const std::string newRange = "--new-primary must be 1-250";
  const std::string neither = "either --secondary or --primary is required to select the device";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--primary", "3", "--new-primary", "5"}, "URI required"},
      {{uri, "--primary", "3"}, newRange},
      {{uri, "--primary", "3", "--new-primary", "251"}, newRange},
      {{uri, "--primary", "3", "--new-primary", "0"}, newRange},
      {{uri, "--new-primary", "5"}, neither},
      {{uri, "--new-primary", "5", "--primary=-2"}, neither},
      {{uri, "--primary", "251", "--new-primary", "5"}, "--primary must be 0-250"},
      {{uri, "--primary", "5", "--new-primary", "5"}, "the meter is at primary address 5 already"},
      {{uri, "--secondary", "12345678", "--primary", "251", "--new-primary", "5"},
       "--primary must be 0-250"},
      {{uri, "--secondary", "1234567", "--new-primary", "5"},
       "invalid secondary address: secondary ID must be 8 digits (got \"1234567\")"},
      {{uri, "--secondary", "1.2", "--new-primary", "5"},
       "invalid secondary address: expected ID or ID.MFR.VER.MED (got \"1.2\")"},
      {{uri, "--secondary", "1234567A", "--new-primary", "5"},
       "parse secondary: invalid BCD digit in \"1234567A\""},
      {{uri, "--secondary", "12345678.AB.01.07", "--new-primary", "5"},
       "parse secondary: manufacturer must be 3 letters or FFFF (got \"AB\")"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome r = setAddress(args);
    ASSERT_FALSE(r.result) << message;
    EXPECT_EQ(r.result.error().message(), message);
    EXPECT_TRUE(isUsageError(r.result.error())) << message;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_THAT(setAddress({}).err, StartsWith("Usage: korvane set-address <mbus-uri> [flags]\n"));

  // --primary 0 and a lower-case secondary address are fine: these get as far as the port.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{uri, "--primary", "0", "--new-primary", "250"},
        {uri, "--secondary", "12345678.sec.1a.2", "--new-primary", "1"}}) {
    const Outcome r = setAddress(args);
    ASSERT_FALSE(r.result);
    EXPECT_THAT(r.result.error().message(), StartsWith("open: "));
    EXPECT_FALSE(isUsageError(r.result.error()));
  }
}

// A line that answers the n-th frame with answers[n] (nothing beyond them).
std::unique_ptr<ScriptedPeer> lineAnswering(std::vector<Bytes> answers) {
  auto count = std::make_shared<size_t>(0);
  return ScriptedPeer::onPty([answers = std::move(answers), count](const Bytes&) {
    const size_t n = (*count)++;
    return n < answers.size() ? answers[n] : Bytes{};
  });
}

// The probes of a free address and of a meter gone wait this long.
const std::string quick = "?timeout=100ms";
const Bytes none = {}, e5 = {0xE5}, twice = {0xE5, 0xE5};

TEST(SetAddress, ThePrimaryPathChangesTheMeterAtItsOwnAddress) {
  const auto line = lineAnswering({none, e5, e5, e5, none});
  const Outcome r = setAddress({line->uri() + quick, "--primary", "7", "--new-primary", "5"});
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_EQ(line->frames(),
            (std::vector<Bytes>{
                {0x10, 0x40, 0x05, 0x45, 0x16},  // nobody at 5 yet
                {0x10, 0x40, 0x07, 0x47, 0x16},
                // SND_UD to 7, not to 253: a meter selected earlier stays as it is.
                {0x68, 0x06, 0x06, 0x68, 0x53, 0x07, 0x51, 0x01, 0x7A, 0x05, 0x2B, 0x16},
                {0x10, 0x40, 0x05, 0x45, 0x16},  // the meter at 5
                {0x10, 0x40, 0x07, 0x47, 0x16},  // and no longer at 7
            }));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Checking that primary address 5 is free...\n"
            "Verifying device at primary address 7\n"
            "Device responded (E5 ack)\n"
            "Setting new primary address to 5...\n"
            "Verifying at new address 5...\n"
            "Success: device now responds at primary address 5\n");
}

TEST(SetAddress, TheSecondaryPathSelectsThenChangesTheSelectedMeter) {
  const auto line = lineAnswering({none, e5, e5, e5});
  const Outcome r = setAddress(
      {line->uri() + quick, "--secondary", "12345678.SEC.10.02", "--new-primary", "250"});
  ASSERT_TRUE(r.result) << r.result.error().message();
  ASSERT_EQ(line->frames().size(), 4u);
  EXPECT_EQ(line->frames()[1], (Bytes{0x68, 0x0B, 0x0B, 0x68, 0x53, 0xFD, 0x52, 0x78, 0x56, 0x34,
                                      0x12, 0xA3, 0x4C, 0x10, 0x02, 0xB7, 0x16}));
  EXPECT_EQ(line->frames()[2],
            (Bytes{0x68, 0x06, 0x06, 0x68, 0x53, 0xFD, 0x51, 0x01, 0x7A, 0xFA, 0x16, 0x16}));
}

// What the line answers decides: a taken address stops before any change,
// --force goes on, several meters answering stop it, and a change the meter
// did not make is an error whose advice fits what was seen.
TEST(SetAddress, ChecksTheNewAddressBeforeAndAfter) {
  const struct {
    std::vector<std::string> args;
    std::vector<Bytes> answers;
    size_t frames;
    std::string message;  // empty: success
  } cases[] = {
      {{"--primary", "7", "--new-primary", "5"},
       {e5},
       1,
       "address 5 is taken: a meter answered there; choose a free address (korvane scan lists "
       "them) or pass --force"},
      {{"--secondary", "12345678", "--new-primary", "5"},
       {twice},
       1,
       "address 5 is taken: several meters answered there; choose a free address (korvane scan "
       "lists them) or pass --force"},
      {{"--primary", "7", "--new-primary", "5", "--force"}, {e5, e5, e5, none}, 4, ""},
      {{"--primary", "7", "--new-primary", "5"},
       {none, e5, e5, none, e5},
       5,
       "the meter did not take address 5: it still answers at 7; it may not allow re-addressing "
       "over the bus (see its manual)"},
      {{"--primary", "7", "--new-primary", "5"},
       {none, e5, e5, none, none},
       5,
       "no meter answers at the new address 5 after the change; it may need a few seconds or a "
       "power cycle: korvane scan --secondary shows where it is"},
      {{"--primary", "7", "--new-primary", "5"},
       {none, e5, e5, e5, e5},
       5,
       "a meter answers at 5, but one still answers at 7 too: the change may have reached another "
       "meter; run korvane scan to see the bus"},
      {{"--secondary", "12345678.SEC.10.02", "--new-primary", "250"},
       {none, e5, e5, none},
       4,
       "no meter answers at the new address 250 after the change; it may need a few seconds or a "
       "power cycle: korvane scan --secondary shows where it is"},
      // An E5 with more bytes behind it comes from several meters at once: a
      // change then would give them all the same address.
      {{"--primary", "0", "--new-primary", "5"},
       {none, twice},
       2,
       "more than one device answers at primary address 0; choose one with --secondary (korvane "
       "scan <uri> --secondary lists them)"},
      {{"--secondary", "1234FFFF", "--new-primary", "5"},
       {none, twice},
       2,
       "more than one device matches secondary address 1234FFFF.FFFF.FF.FF; give the full "
       "ID.MFR.VER.MED (korvane scan <uri> --secondary lists them)"},
      {{"--primary", "0", "--new-primary", "5"},
       {none, e5, e5, twice},
       4,
       "more than one device now answers at primary address 5; give one of them another address "
       "with --secondary"},
  };
  for (const auto& c : cases) {
    const auto line = lineAnswering(c.answers);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), line->uri() + quick);
    const Outcome r = setAddress(args);
    EXPECT_EQ(line->frames().size(), c.frames) << c.message;
    if (c.message.empty()) {
      EXPECT_TRUE(r.result) << r.result.error().message();
      continue;
    }
    ASSERT_FALSE(r.result) << c.message;
    EXPECT_EQ(r.result.error().message(), c.message);
    EXPECT_FALSE(isUsageError(r.result.error()));
  }
}

TEST(SetAddress, Help) {
  const Outcome r = setAddress({"-h"});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Usage: korvane set-address <mbus-uri> [flags]\n"
            "\n"
            "Re-address an M-Bus device by selecting it (by secondary or primary address)\n"
            "and assigning a new primary address.\n"
            "\n"
            "With --primary the change is sent to the device's current primary address,\n"
            "so it reaches that device only, even when another one is selected.\n"
            "\n"
            "Flags:\n"
            "  -force\n"
            "    \tAssign the new address even when a meter answers there already\n"
            "  -new-primary int\n"
            "    \tNew primary address to assign (1-250)\n"
            "  -primary int\n"
            "    \tPrimary address to select (0-250, alternative to --secondary) (default -1)\n"
            "  -secondary string\n"
            "    \tSecondary address to select (ID or ID.MFR.VER.MED)\n"
            "\n"
            "Examples:\n"
            "  korvane set-address 'mbus+rtu:///dev/ttyS1?baud=2400&parity=E' --secondary 12345678 "
            "--new-primary 5\n"
            "  korvane set-address 'mbus+rtu:///dev/ttyS1?baud=2400&parity=E' --secondary "
            "12345678.SEC.10.02 --new-primary 5\n"
            "  korvane set-address 'mbus+rtu:///dev/ttyS1?baud=2400&parity=E' --primary 61 "
            "--new-primary 5\n");
}

}  // namespace
}  // namespace korvane::cmd
