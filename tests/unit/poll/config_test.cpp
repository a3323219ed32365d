/*
 * Checks how a poll configuration is read in two stages: references to variables are filled in on
 * the raw text, and the result is then parsed as YAML into a PollConfig. fakeEnv supplies the
 * variables, so the expected texts do not depend on the machine. The YAML goes through a file in a
 * TempDir because loadPollConfig takes a path. Broken input is mostly compared by its exact
 * message, while an unknown key only adds a warning to a config that still loads.
 */
#include "poll/config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "poll/env.hpp"
#include "unit/platform/temp_dir.hpp"

namespace korvane::poll {
namespace {

using platform::testing::TempDir;

// An absent name gives nullopt, but EMPTY gives an empty string. The difference between "-" and
// ":-" rests on this.
std::optional<std::string> fakeEnv(std::string_view name) {
  // std::less<> lets find() take the string_view without building a string first.
  static const std::map<std::string, std::string, std::less<>> vars = {
      {"HOME", "/home/tech"}, {"A", "x"}, {"A_1", "y"}, {"1", "one"}, {"EMPTY", ""}};
  const auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

TEST(ExpandEnv, ReferencesDefaultsAndOddDollars) {
  // "-" fills in only for an unset variable, ":-" also for an empty one: "${EMPTY-5s}" gives
  // nothing and "${EMPTY:-5s}" gives 5s. A bare name runs as far as it can, so "$A_1-$A." reads
  // A_1 and not A. In the last case the YAML comment is left as it is, even with an unclosed "${"
  // in it.
  const struct {
    std::string in, want;
  } cases[] = {
      {"home: ${HOME}/x", "home: /home/tech/x"},
      {"$HOME", "/home/tech"},
      {"$A_1-$A.", "y-x."},
      {"$1${1}", "oneone"},
      {"${UNSET-5s}|${UNSET:-5s}|${EMPTY-5s}|${EMPTY:-5s}|${A:-5s}", "5s|5s||5s|x"},
      {"${UNSET:-}", ""},                                  // an empty default is written too
      {"cost: 5$ or $ 5 or $%", "cost: 5$ or $ 5 or $%"},  // "$" before other text stays
      {"end$", "end$"},
      {"pw: pa$$word", "pw: pa$word"},  // "$$" is a literal "$"
      {"$EMPTY|", "|"},                 // set to nothing is set
      {"a: 1\n  # password: $UNSET ${\nb: $A", "a: 1\n  # password: $UNSET ${\nb: x"},
  };
  for (const auto& c : cases) {
    const auto got = expandEnv(c.in, fakeEnv);
    // On failure the message takes the place of the text, so a mismatch shows the reason.
    EXPECT_EQ(got ? *got : got.error().message(), c.want) << c.in;
  }
}

// A reference that cannot be filled stops start-up, naming its line, rather
// than turning into a text the operator never wrote.
TEST(ExpandEnv, RefusesWhatItCannotFill) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"a: 1\ninterval: ${KV_INTERVAL\nb: }",
       R"(line 2: "${KV_INTERVAL" is not closed: write "}" after the name)"},
      {"interval: ${UNSET}",
       "line 1: variable UNSET is not set: set it in the service's environment, or write a "
       "default: ${UNSET:-value}"},
      {"pw: pa$word",
       "line 1: variable word is not set: set it in the service's environment, write a default "
       "(${word:-value}), or \"$$\" for a literal \"$\""},
      {"x${}y", R"(line 1: "${}" names no variable)"},
      {"${A B}",
       R"(line 1: "${A B}" is not a variable reference: write ${NAME} or ${NAME:-default})"},
  };
  for (const auto& c : cases) {
    const auto got = expandEnv(c.in, fakeEnv);
    EXPECT_EQ(got ? "(expanded) " + *got : got.error().message(), c.want) << c.in;
  }
}

// Each call writes poll.yaml anew, so one directory serves a whole table of cases.
Result<PollConfig> load(const TempDir& dir, const std::string& yaml) {
  return loadPollConfig(dir.write("poll.yaml", yaml), fakeEnv);
}

std::string errorOf(const Result<PollConfig>& c) {
  return c ? "(loaded)" : c.error().message();
}

TEST(LoadPollConfig, ReadsEveryKeyAfterExpansion) {
  TempDir dir;
  // The "{{.Device}}" templates contain no "$" and so pass through the expansion unchanged.
  auto c = load(dir, R"(
interval: 30s
delay: -1s
concurrency: 4
nats:
  url: nats://u@h:4222
  password: ${HOME}
  user: u
  creds: /c
  nkey: /k
devices:
  - uri: mbus+rtu:///dev/ttyUSB0?baud=2400
    topic: meters/{{.Device}}
    presence_topic: p/{{.Address}}
    addresses: [mbus/5, "mbus/6"]
    profile: heat
    extract:
      - key: energy
        dif: "04"
        dife: ["00", "01"]
        vif: 13
        vife: []
        scale: 0.01
        output_unit: m3
        dimensions: volume
  - uri: modbus+tcp://h:502
    topic:
)");
  ASSERT_TRUE(c) << c.error().message();
  // Interval, delay and concurrency are kept as written, even the negative delay; loading does not
  // turn them into numbers.
  EXPECT_EQ(c->interval, "30s");
  EXPECT_EQ(c->delay, "-1s");
  EXPECT_EQ(c->concurrency, "4");
  EXPECT_TRUE(c->warnings.empty());
  EXPECT_EQ(c->nats.url, "nats://u@h:4222");
  EXPECT_EQ(c->nats.password, "/home/tech");
  EXPECT_EQ(c->nats.creds, "/c");
  EXPECT_EQ(c->nats.nkey, "/k");
  ASSERT_EQ(c->devices.size(), 2u);
  const PollDeviceConf& d = c->devices[0];
  EXPECT_EQ(d.presenceTopic, "p/{{.Address}}");
  EXPECT_EQ(d.addresses, (std::vector<std::string>{"mbus/5", "mbus/6"}));
  EXPECT_EQ(d.profile, "heat");
  ASSERT_EQ(d.extract.size(), 1u);
  EXPECT_EQ(d.extract[0].vif, "13");  // scalars are read as text
  EXPECT_EQ(d.extract[0].dife, (std::vector<std::string>{"00", "01"}));
  EXPECT_DOUBLE_EQ(d.extract[0].scale, 0.01);
  EXPECT_EQ(d.extract[0].outputUnit, "m3");
  EXPECT_EQ(d.extract[0].dimensions, "volume");
  // A key with nothing after it reads as an empty text, not as an error.
  EXPECT_EQ(c->devices[1].topic, "");
}

TEST(LoadPollConfig, DefaultsIntervalAndTakesAWrittenDefault) {
  TempDir dir;
  // Expansion works on the raw text, so it reaches into the single quotes and leaves '' for the
  // YAML parser.
  auto c = load(dir, "nats: {password: '${NOT_SET:-}'}\ndevices: [{uri: x}]\n");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->interval, "5m");
  EXPECT_EQ(c->nats.password, "");
}

TEST(LoadPollConfig, Errors) {
  TempDir dir;
  // Three ways of naming no devices share one message. Errors in the structure name the line and
  // the key. The unset variable has no "parse config:" in front, because expansion fails before
  // parsing starts.
  const struct {
    std::string yaml, want;
  } cases[] = {
      {"", "no devices configured"},
      {"interval: 1m\ndevices: []\n", "no devices configured"},
      {"devices:\n", "no devices configured"},
      {"devices: [{uri: x}\n",
       "parse config: yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
      {"just text\n", "parse config: line 1: config: expected a mapping"},
      {"devices: x\n", "parse config: line 1: devices: expected a list"},
      {"devices: [x]\n", "parse config: line 1: devices: expected a mapping"},
      {"devices:\n  - uri: [a]\n", "parse config: line 2: uri: expected a text"},
      {"devices:\n  - addresses: holding/0\n",
       "parse config: line 2: addresses: expected a list of texts"},
      {"devices:\n  - extract: [{key: k, scale: lots}]\n",
       "parse config: line 2: scale: expected a number, not \"lots\""},
      {"devices: [{uri: a}]\ndevices: [{uri: b}]\n",
       "parse config: line 2: config: key \"devices\" given twice"},
      {"nats: 5\ndevices: [{uri: x}]\n", "parse config: line 1: nats: expected a mapping"},
      {"interval: ${NOT_SET}\ndevices: [{uri: x}]\n",
       "line 1: variable NOT_SET is not set: set it in the service's environment, or write a "
       "default: ${NOT_SET:-value}"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(load(dir, c.yaml)), c.want) << c.yaml;
}

TEST(LoadPollConfig, UnknownKeysAreWarningsNamingThePlaceAndTheClosestKey) {
  TempDir dir;
  // Both kinds of unknown key are here: misspelt ones that get a suggestion, and "site" and "zzz",
  // which are close to no key and get none.
  auto c = load(dir, R"(
intervall: 1m
nats: {URL: nats://h}
site: north
devices:
  - uri: x
    adresses: [holding/0]
    extract: [{key: k, vif: 13, sacle: 2}]
  - uri: y
    presence-topic: p
    zzz: 1
)");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->interval, "5m");  // the misspelt key is not read
  // Warnings follow the order of the text and count devices from 0. Keys are case-sensitive, so
  // "URL" is not taken for "url".
  EXPECT_EQ(c->warnings,
            (std::vector<std::string>{
                R"(unknown key "intervall" at top level (did you mean "interval"?))",
                R"(unknown key "URL" in nats (did you mean "url"?))",
                R"(unknown key "site" at top level)",
                R"(unknown key "adresses" in device[0] (did you mean "addresses"?))",
                R"(unknown key "sacle" in device[0] extract[0] (did you mean "scale"?))",
                R"(unknown key "presence-topic" in device[1] (did you mean "presence_topic"?))",
                R"(unknown key "zzz" in device[1])",
            }));
}

TEST(LoadPollConfig, ReadErrorInTheSystemsWording) {
  // No variables are passed, since opening the file fails before there is a text to expand.
  EXPECT_EQ(errorOf(loadPollConfig("/nonexistent/poll.yaml")),
            "open /nonexistent/poll.yaml: no such file or directory");
}

TEST(LoadPollConfig, DeepNestingIsAnErrorNotACrash) {
  TempDir dir;
  // A parser that recurses for each bracket could run out of stack here. Only the failure is
  // checked, not its wording.
  const std::string deep = "devices: " + std::string(100'000, '[');
  EXPECT_FALSE(load(dir, deep));
}

}  // namespace
}  // namespace korvane::poll
