// korvane poll as users run it, one cycle at a time: start-up errors and
// their exit statuses, and what a cycle publishes to a real nats-server
// from korvane-sim devices, with and without authentication.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <ranges>
#include <regex>
#include <string>
#include <vector>

#include "integration/bacnet_sim.hpp"
#include "integration/mbus_sim_process.hpp"
#include "integration/modbus_server.hpp"
#include "integration/poll_harness.hpp"
#include "unit/links/nkey_text.hpp"

namespace korvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Outcome {
  int status;
  std::string out, err;
};

// Runs korvane to its end.
Outcome korvane(std::vector<std::string> args,
                std::map<std::string, std::optional<std::string>> env = {},
                const std::string& program = KORVANE_BIN) {
  env.emplace("NATS_URL", std::nullopt);
  env.emplace("NATS_PASSWORD", std::nullopt);
  Child c(program, std::move(args), env);
  const std::optional<int> status = c.wait(60s);
  EXPECT_TRUE(status) << "korvane poll did not end";
  return {status.value_or(-2), c.out(), c.err()};
}

Outcome pollOnce(const Scratch& dir, const std::string& yaml, std::vector<std::string> extra = {},
                 std::map<std::string, std::optional<std::string>> env = {}) {
  std::vector<std::string> args = {"poll", "--config", dir.write("poll.yaml", yaml), "--once"};
  args.insert(args.end(), extra.begin(), extra.end());
  return korvane(args, std::move(env));
}

// The "ts" values of a body replaced by TS after checking their form.
std::string stripTS(const std::string& body) {
  static const std::regex ts(
      R"re("ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)")re");
  return std::regex_replace(body, ts, R"("ts":TS)");
}

TEST(PollStartUp, WrongCallsAndBadConfigurations) {
  Scratch dir;
  const std::string minimal =
      "devices: [{uri: modbus+tcp://127.0.0.1:1, topic: t, addresses: [holding/0]}]\n";
  const std::string good = dir.write("good.yaml", minimal);
  const struct {
    std::vector<std::string> args;
    std::string yaml;  // written to poll.yaml when not empty
    int status;
    std::string err;
  } cases[] = {
      {{"poll"},
       "",
       2,
       "korvane: poll: --config <path> is required\nRun 'korvane help poll' for usage.\n"},
      {{"poll", "--config", good, "extra"},
       "",
       2,
       "korvane: poll: unexpected arguments: [extra]\nRun 'korvane help poll' for usage.\n"},
      {{"poll", "--config", dir.path() + "/missing.yaml"},
       "",
       1,
       "korvane: poll: config: open " + dir.path() + "/missing.yaml: no such file or directory\n"},
      {{"poll", "--once"}, "devices: []\n", 1, "korvane: poll: config: no devices configured\n"},
      {{"poll", "--once"}, "\n", 1, "korvane: poll: config: no devices configured\n"},
      {{"poll", "--once"},
       "interval: 10\n" + minimal,
       1,
       "korvane: poll: invalid interval \"10\": time: missing unit in duration \"10\"\n"},
      {{"poll"},
       "interval: 0s\n" + minimal,
       1,
       "korvane: poll: invalid interval \"0s\": must be at least 10ms for continuous polling\n"},
      {{"poll"},
       "interval: 1ns\n" + minimal,
       1,
       "korvane: poll: invalid interval \"1ns\": must be at least 10ms for continuous polling\n"},
      {{"poll", "--once"},
       "interval: ${KV_INTERVAL\n" + minimal,
       1,
       "korvane: poll: config: line 1: \"${KV_INTERVAL\" is not closed: write \"}\" after the "
       "name\n"},
      {{"poll", "--once"},
       "interval: ${KV_UNSET}\n" + minimal,
       1,
       "korvane: poll: config: line 1: variable KV_UNSET is not set: set it in the service's "
       "environment, or write a default: ${KV_UNSET:-value}\n"},
      {{"poll", "--once"},
       "delay: 2\n" + minimal,
       1,
       "korvane: poll: invalid delay \"2\": time: missing unit in duration \"2\"\n"},
      {{"poll", "--once"},
       "devices: [{uri: u, topic: t, profile: nosuch}]\n",
       1,
       "korvane: poll: device[0]: profile \"nosuch\" not found\n"},
      {{"poll", "--once"},
       "devices: [{uri: u, topic: t, addresses: [holding/x]}]\n",
       1,
       "korvane: poll: device[0] addr \"holding/x\": "},
      {{"poll", "--once"},
       "devices:\n  - {uri: u, topic: t, addresses: [coil/1]}\n  - {topic: t}\n",
       1,
       "korvane: poll: device[1]: uri required\n"},
      // Configurations that would read or publish nothing, or fail at every cycle.
      {{"poll", "--once"},
       "devices: [{uri: modbus+tcp://127.0.0.1:1, topic: t, adresses: [holding/0]}]\n",
       1,
       "korvane poll: unknown key \"adresses\" in device[0] (did you mean \"addresses\"?)\n"
       "korvane: poll: device[0]: addresses required\n"},
      {{"poll", "--once"},
       "devices: [{uri: modbus+tcp://127.0.0.1:1, topic: 'a.{{.Nope}}', addresses: [coil/1]}]\n",
       1,
       "korvane: poll: device[0] topic template: template: topic:1:4: executing \"topic\" at "
       "<.Nope>: can't evaluate field Nope in type topicVars\n"},
      // Subjects NATS could carry for no reading.
      {{"poll", "--once"},
       "devices: [{uri: 'modbus+tcp://h:502', topic: t, presence_topic: 'a b.c', "
       "addresses: [coil/1]}]\n",
       1,
       "korvane: poll: device[0] presence_topic \"a b.c\" for \"modbus+tcp://h:502\": nats cannot "
       "carry subject \"a b.c\": "},
      {{"poll", "--once"},
       "devices: [{uri: 'modbus+tcp://h:502', topic: 't.*.{{.Addr}}', addresses: [coil/1]}]\n",
       1,
       "korvane: poll: device[0] topic \"t.*.{{.Addr}}\" for \"modbus+tcp://h:502\": nats cannot "
       "carry subject \"t.*.<Addr>\": "},
      {{"poll", "--once"},
       "devices: [{uri: 'mbus+tcp://gw:10001', topic: 'meters.{{.Device}}.{{.Address}}', "
       "addresses: [mbus/1]}]\n",
       1,
       "korvane: poll: device[0] topic \"meters.{{.Device}}.{{.Address}}\" for "
       "\"mbus+tcp://gw:10001\": nats cannot carry subject \"meters..\": "},
      {{"poll", "--once"},
       "devices:\n  - {uri: 'modbus+tcp://h:502', topic: t, addresses: [coil/1]}\n"
       "  - {uri: 'modbus+udp://h:502', topic: t, addresses: [coil/1]}\n",
       1,
       "korvane: poll: device[1] uri \"modbus+udp://h:502\": unknown scheme \"modbus+udp\" (did "
       "you "
       "mean modbus+tcp, modbus+rtu or modbus+rtu+tcp?); the schemes are modbus+tcp, modbus+rtu, "
       "modbus+rtu+tcp, mbus+rtu, "
       "mbus+tcp, bacnet+ip, wmbus+rtu, wmbus+file\n"},
      {{"poll", "--once"},
       "devices: [{uri: 'modbus+tcp://h:port', topic: t, addresses: [coil/1]}]\n",
       1,
       "korvane: poll: device[0] uri \"modbus+tcp://h:port\": parse "},
      {{"poll", "--once"},
       "metrics: {listen: nohost}\n" + minimal,
       1,
       "korvane: poll: metrics listen \"nohost\": address nohost: missing port in address\n"},
      {{"poll", "--once"},
       "metrics: {}\n" + minimal,
       1,
       "korvane: poll: metrics: listen required, such as 127.0.0.1:9464\n"},
      {{"poll", "--once"},
       "concurrency: 0\n" + minimal,
       1,
       "korvane: poll: invalid concurrency \"0\": must be a positive integer\n"},
      {{"poll", "--once"},
       "concurrency: many\n" + minimal,
       1,
       "korvane: poll: invalid concurrency \"many\": must be a positive integer\n"},
      {{"poll", "--once"},
       "nats: {hold_limit: 8 tons}\n" + minimal,
       1,
       "korvane: poll: invalid nats hold_limit \"8 tons\": want a size such as 8MB, 512KB or 65536 "
       "(bytes)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    if (!c.yaml.empty()) args.insert(args.end(), {"--config", dir.write("poll.yaml", c.yaml)});
    const Outcome r = korvane(args);
    EXPECT_EQ(r.status, c.status) << c.yaml << r.err;
    EXPECT_THAT(r.err, StartsWith(c.err)) << c.yaml;
    EXPECT_EQ(r.out, "");
  }
}

TEST(PollStartUp, HelpListsTheOptionsOnStandardOutput) {
  const Outcome r = korvane({"poll", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, StartsWith("Usage: korvane poll --config <path> [--once] [--dry-run]\n"));
  EXPECT_THAT(r.out, HasSubstr("  -profile-dir string\n"));
  EXPECT_THAT(r.out, HasSubstr("\nSystemd:\n  sudo cp poll.yaml /etc/korvane/mysite.yaml\n"));
}

TEST(PollStartUp, ConnectFailureShowsTheURLMasked) {
  Scratch dir;
  const int port = freePort();  // nothing listens there
  const Outcome r = pollOnce(dir, fill(R"(
nats: {url: 'nats://u:secret@127.0.0.1:PORT, 127.0.0.1:4222'}
devices: [{uri: modbus+tcp://127.0.0.1:1, topic: t, addresses: [holding/0]}]
)",
                                       {{"PORT", std::to_string(port)}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("korvane: poll: nats connect nats://u:xxxxx@127.0.0.1:" +
                                std::to_string(port) + ",(redacted): "));
  EXPECT_THAT(r.err, Not(HasSubstr("secret")));
}

TEST(PollStartUp, UnreadableNKeyFile) {
  Scratch dir;
  const Outcome r =
      pollOnce(dir, fill("nats: {nkey: DIR/none.nk}\ndevices: [{uri: modbus+tcp://127.0.0.1:1, "
                         "topic: t, addresses: [holding/0]}]\n",
                         {{"DIR", dir.path()}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "korvane: poll: nkey: open " + dir.path() + "/none.nk: no such file or directory\n");
}

// The links to the servers are modules loaded from beside a program outside
// its installed place; a copy of the program alone runs a dry run, and says
// which module it misses when it must publish, even where the environment
// points at the modules.
TEST(PollStartUp, WithoutItsModulesTheProgramSaysWhichItMisses) {
  Scratch dir;
  const std::string program = dir.path() + "/korvane";
  std::filesystem::copy_file(KORVANE_BIN, program);
  const std::string buildDir = std::filesystem::path(KORVANE_BIN).parent_path();
  const std::string devices =
      "devices: [{uri: modbus+tcp://127.0.0.1:1, topic: t, addresses: [holding/0]}]\n";
  for (const std::string kind : {"nats", "mqtt"}) {
    const std::string config = dir.write(kind + ".yaml", kind + ": {}\n" + devices);
    const Outcome r =
        korvane({"poll", "--once", "--config", config}, {{"LD_LIBRARY_PATH", buildDir}}, program);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korvane: poll: " + kind + " publisher: " + dir.path() + "/korvane-" + kind +
                         ".so: cannot open shared object file: No such file or directory; "
                         "reinstall korvane\n");
  }
  const Outcome dry =
      korvane({"poll", "--dry-run", "--config", dir.path() + "/nats.yaml"}, {}, program);
  EXPECT_EQ(dry.status, 0) << dry.err;
}

// One Modbus device read with batch, per-address and presence topics.
class PollModbus : public ::testing::Test {
 protected:
  NatsServer nats;
  Subscriber sub{nats.port()};
  ModbusSim sim{{"--holding", "0=0x41A4,1=0,2=7", "--exception", "1=2"}};
  Scratch dir;

  std::string uri() const { return "modbus+tcp://" + sim.address + "?unit=1&timeout=500ms"; }
};

TEST_F(PollModbus, BatchPerAddressAndPresenceMessages) {
  const Outcome r = pollOnce(dir, fill(R"(
nats: {url: 'NATS'}
devices:
  - uri: URI
    topic: site.{{.Protocol}}.{{.Transport}}.{{.Port}}.u{{.Unit}}
    presence_topic: presence.{{.Address}}
    addresses: [holding/0@f32be, coil/3]
  - uri: URI
    topic: site.{{.Kind}}.{{.Addr}}.{{.Count}}.f{{.Format}}
    addresses: [holding/2@u16, holding/0:2]
  - uri: URI
    topic: '{{.Format}}'
    addresses: [holding/2]
)",
                                       {{"NATS", nats.url()}, {"URI", uri()}}));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string port = sim.address.substr(sim.address.find(':') + 1);
  EXPECT_THAT(r.err,
              StartsWith("korvane poll: 3 device(s), single cycle, nats " + nats.url() + "\n"));
  const std::string exception = "coil/3: modbus exception (FC01): code 2 (Illegal Data Address)";
  // An Illegal Data Address cannot succeed when asked again.
  EXPECT_THAT(r.err, HasSubstr("korvane poll: read " + uri() + " " + exception + "\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("retry")));
  // A subject that renders empty is the server's to refuse; the cycle goes on.
  EXPECT_THAT(r.err, HasSubstr("korvane poll: publish : "));
  EXPECT_THAT(r.err, HasSubstr("korvane poll: cycle done: 4 ok, 1 failed, "));

  ASSERT_TRUE(sub.waitFor("site.holding.0.2.f"));
  const std::vector<Message> got = sub.messages();
  std::vector<std::string> subjects;
  for (const Message& m : got) subjects.push_back(m.subject);
  EXPECT_THAT(subjects, ElementsAre("presence.0", "presence.3", "site.modbus.tcp." + port + ".u1",
                                    "site.holding.2.0.fu16", "site.holding.0.2.f"));
  EXPECT_EQ(stripTS(got[0].payload), R"({"online":true,"addr":0,"kind":"holding","ts":TS})");
  EXPECT_THAT(got[0].payload, HasSubstr("Z\"}"));
  EXPECT_EQ(
      stripTS(got[1].payload),
      R"x({"online":false,"addr":3,"kind":"coil","ts":TS,"error":"modbus exception (FC01): code 2 )x"
      R"x((Illegal Data Address)"})x");
  EXPECT_EQ(stripTS(got[2].payload),
            R"([{"spec":{"kind":"holding","addr":0,"format":"f32be"},"bytes":"41 a4 00 00",)"
            R"("decoded":20.5,"ts":TS}])");
  EXPECT_EQ(stripTS(got[3].payload),
            R"({"spec":{"kind":"holding","addr":2,"format":"u16"},"bytes":"00 07","decoded":7,)"
            R"("ts":TS})");
  EXPECT_EQ(stripTS(got[4].payload),
            R"({"spec":{"kind":"holding","addr":0,"count":2},"bytes":"41 a4 00 00","ts":TS})");
}

TEST_F(PollModbus, ServerFromTheEnvironment) {
  const Outcome r =
      pollOnce(dir,
               fill("devices: [{uri: 'URI', presence_topic: p, addresses: [holding/2]}]\n",
                    {{"URI", uri()}}),
               {}, {{"NATS_URL", nats.url()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err,
              StartsWith("korvane poll: 1 device(s), single cycle, nats " + nats.url() + "\n"));
  EXPECT_TRUE(sub.waitFor("p"));
}

TEST_F(PollModbus, ARetryThatSucceedsCountsAsOk) {
  ModbusSim flaky({"--holding", "0=1", "--fault", "silence", "--fault-count", "1"});
  const std::string flakyURI = "modbus+tcp://" + flaky.address + "?timeout=300ms";
  const Outcome r =
      pollOnce(dir, fill("nats: {url: 'NATS'}\ndevices: [{uri: 'URI', presence_topic: p, "
                         "addresses: [holding/0]}]\n",
                         {{"NATS", nats.url()}, {"URI", flakyURI}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("korvane poll: read " + flakyURI + " holding/0: "));
  EXPECT_THAT(r.err, HasSubstr(" (retry 1/2)\n"));
  EXPECT_THAT(r.err, HasSubstr("korvane poll: cycle done: 1 ok, 0 failed, "));
  ASSERT_TRUE(sub.waitFor("p"));
  EXPECT_THAT(sub.on("p")[0], StartsWith(R"({"online":true,)"));
}

// A unit that does not answer costs one request per cycle: its other
// addresses fail at once with the same cause, logged once, each offline.
TEST_F(PollModbus, ASilentUnitIsAskedOncePerCycle) {
  ModbusSim silent({"--holding", "0=1", "--fault", "silence"});
  const std::string silentURI = "modbus+tcp://" + silent.address + "?timeout=100ms";
  const Outcome r = pollOnce(dir, fill(R"(
nats: {url: 'NATS'}
devices:
  - uri: 'URI'
    presence_topic: 'p.{{.Address}}'
    addresses: [holding/0, holding/300, coil/7, input/40]
)",
                                       {{"NATS", nats.url()}, {"URI", silentURI}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("korvane poll: cycle done: 0 ok, 4 failed, ")) << r.err;
  EXPECT_EQ(Child::count(r.err, "korvane poll: read " + silentURI), 2) << r.err;  // and its retry
  EXPECT_THAT(r.err, HasSubstr(" holding/0: ")) << r.err;
  ASSERT_TRUE(sub.waitFor("p.40"));
  for (const std::string addr : {"0", "300", "7", "40"}) {
    ASSERT_EQ(sub.on("p." + addr).size(), 1u) << addr;
    EXPECT_THAT(sub.on("p." + addr)[0], StartsWith(R"({"online":false,)")) << addr;
    EXPECT_THAT(sub.on("p." + addr)[0], HasSubstr("no answer from unit 1 at " + silent.address))
        << addr;
  }
}

TEST_F(PollModbus, DryRunNeedsNoServerAndPrintsRawLines) {
  const Outcome r = korvane({"poll", "--dry-run", "--config",
                             dir.write("poll.yaml", fill(R"(
nats: {url: 'nats://127.0.0.1:1'}
devices: [{uri: 'URI', topic: 'site/{{.Unit}}', addresses: [holding/2@u16]}]
)",
                                                         {{"URI", uri()}}))});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("korvane poll: 1 device(s), dry-run\n"));
  EXPECT_EQ(stripTS(r.out),
            R"(site/1 [{"spec":{"kind":"holding","addr":2,"format":"u16"},"bytes":"00 07",)"
            R"("decoded":7,"ts":TS}])"
            "\n");
}

// A device that fails one exchange (a late reply, a reply cut after its
// header, a reply with a value too few): the retry reads on a clean link,
// the other addresses of the cycle read too, and no value is taken from a
// reply meant for another request.
// A meter's 20 addresses in one cycle, the requests counted by libmodbus:
// contiguous runs are 5 requests, with merge_gap=1 the one-register gaps
// are bridged and 3 go out; every address is still published on its own.
TEST(PollDryRun, NeighbouringAddressesShareARequestPerCycle) {
  std::vector<std::string> args = {"tcp", "--log-reads"};
  std::string addrs;
  for (int a = 100; a < 110; ++a) addrs += fmt::format("holding/{}@u16, ", a);
  for (int a = 200; a < 210; a += 2) addrs += fmt::format("holding/{}@f32be, ", a);
  for (int a : {220, 221, 223, 225, 226}) addrs += fmt::format("holding/{}@s16, ", a);
  addrs.resize(addrs.size() - 2);
  for (const auto& [query, requests] : {std::pair{"", 5}, std::pair{"&merge_gap=1", 3}}) {
    test::ModbusServer peer(KORVANE_MODBUS_PEER, args, 1);
    Scratch dir;
    const Outcome r =
        korvane({"poll", "--dry-run", "--config",
                 dir.write("poll.yaml",
                           fill("devices: [{uri: 'modbus+tcp://PEER?unit=1QUERY', "
                                "topic: 't/{{.Addr}}', addresses: [ADDRS]}]\n",
                                {{"PEER", peer.tcpAddress}, {"QUERY", query}, {"ADDRS", addrs}}))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("korvane poll: cycle done: 20 ok, 0 failed, ")) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 20) << r.out;
    int served = 0;
    while (!peer.nextLine(std::chrono::milliseconds(200)).empty()) ++served;
    EXPECT_EQ(served, requests) << query;
  }
}

TEST(PollDryRun, AFaultyReplyFailsOnlyItsOwnAttempt) {
  const struct {
    std::vector<std::string> fault;
    std::string logged;
  } cases[] = {
      {{"--delay", "700ms"}, "within 300ms (check the unit id"},
      {{"--fault", "cut-header", "--delay", "700ms"}, "i/o timeout (retry 1/2)"},
      // The three addresses are one request of four registers.
      {{"--fault", "fewer-values"}, "byte count 6, expected 8 (retry 1/2)"},
      {{"--fault", "more-values"}, "byte count 10, expected 8 (retry 1/2)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--holding", "0=1,1=2,2=3,3=4", "--fault-count", "1"};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    ModbusSim sim(args);
    Scratch dir;
    const Outcome r = korvane(
        {"poll", "--dry-run", "--config",
         dir.write("poll.yaml",
                   fill("devices: [{uri: 'modbus+tcp://SIM?timeout=300ms', topic: 't/{{.Addr}}', "
                        "addresses: [holding/0:2, holding/2@u16, holding/3@u16]}]\n",
                        {{"SIM", sim.address}}))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.logged)) << c.logged;
    EXPECT_THAT(r.err, HasSubstr("korvane poll: cycle done: 3 ok, 0 failed, ")) << c.logged;
    EXPECT_EQ(stripTS(r.out),
              R"(t/0 {"spec":{"kind":"holding","addr":0,"count":2},"bytes":"00 01 00 02","ts":TS})"
              "\n"
              R"(t/2 {"spec":{"kind":"holding","addr":2,"format":"u16"},"bytes":"00 03",)"
              R"("decoded":3,"ts":TS})"
              "\n"
              R"(t/3 {"spec":{"kind":"holding","addr":3,"format":"u16"},"bytes":"00 04",)"
              R"("decoded":4,"ts":TS})"
              "\n")
        << c.logged;
  }
}

TEST(PollDryRun, EveryReadFailedAndNoPresence) {
  Scratch dir;
  const int port = freePort();
  const Outcome r = korvane(
      {"poll", "--dry-run", "--config",
       dir.write("poll.yaml", fill("devices: [{uri: 'modbus+tcp://127.0.0.1:PORT', topic: t, "
                                   "addresses: [holding/0]}]\n",
                                   {{"PORT", std::to_string(port)}}))});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("No messages published.\n"));
}

TEST(PollConcurrency, TwoURIsOfOneSerialBusAreReadOneAtATimeBesideOtherBuses) {
  Scratch dir;
  NatsServer nats;
  Subscriber sub(nats.port());
  MBusSim bus({"--rtu"});  // meters at primary addresses 1 to 3
  ModbusSim other({"--holding", "0=1", "--delay", "200ms"});
  const Outcome r = pollOnce(dir, fill(R"(
nats: {url: 'NATS'}
devices:
  - {uri: 'BUS?baud=2400', presence_topic: 'p.a.{{.Address}}', addresses: [mbus/1, mbus/2]}
  - {uri: 'BUS?timeout=2s&baud=2400', presence_topic: 'p.b.{{.Address}}', addresses: [mbus/3]}
  - {uri: 'OTHER', presence_topic: 'p.m.{{.Address}}', addresses: [holding/0]}
)",
                                       {{"NATS", nats.url()},
                                        {"BUS", "mbus+rtu://" + bus.rtu},
                                        {"OTHER", "modbus+tcp://" + other.address}}));
  EXPECT_EQ(r.status, 0) << r.err;
  // Requests of both URIs on one line at once would garble each other's answers.
  EXPECT_THAT(r.err, HasSubstr("korvane poll: cycle done: 4 ok, 0 failed, ")) << r.err;
}

// A gateway that drops its client after every answer, as some do with
// long sessions: each address after the first finds the connection gone,
// and its retry goes over a new one.
TEST(PollMBusGateway, AConnectionTheGatewayDroppedIsDialledAgain) {
  Scratch dir;
  MBusSim gateway({"--tcp", "0", "--cut-after", "1"});
  const Outcome r = korvane(
      {"poll", "--dry-run", "--config",
       dir.write("poll.yaml", fill("devices: [{uri: 'mbus+tcp://GW?timeout=1s', topic: 'm.gw', "
                                   "addresses: [mbus/1, mbus/2, mbus/3]}]\n",
                                   {{"GW", gateway.tcp}}))});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("korvane poll: read mbus+tcp://" + gateway.tcp +
                               "?timeout=1s mbus/2: gateway " + gateway.tcp +
                               " closed the connection: EOF (retry 1/2)\n"));
  EXPECT_THAT(r.err, HasSubstr("korvane poll: cycle done: 3 ok, 0 failed, ")) << r.err;
}

// An M-Bus gateway with the simulated building's meters.
class PollMBus : public ::testing::Test {
 protected:
  NatsServer nats;
  Subscriber sub{nats.port()};
  MBusSim sim{{"--tcp", "0"}};
  Scratch dir;

  std::string uri() const { return "mbus+tcp://" + sim.tcp + "?timeout=1s"; }
  double valueOf(const std::string& subject) {
    const auto bodies = sub.on(subject);
    if (bodies.empty()) return -1e300;
    std::smatch m;
    std::regex_search(bodies[0], m, std::regex(R"re("value":([-0-9.e+]+))re"));
    return std::stod(m[1]);
  }
};

TEST_F(PollMBus, ExtractRulesPickScaleAndLabelValues) {
  const Outcome r = pollOnce(dir, fill(R"(
nats: {url: 'NATS'}
devices:
  - uri: URI
    topic: 'meters.{{.Address}}.{{.Key}}'
    addresses: [mbus/1]
    extract:
      - {key: energy, dif: '04', vif: '06', scale: 0.001, output_unit: kWh, dimensions: energy}
      - {key: flow, vif: '59', output_unit: C}
      - {key: stored, vif: '06', dife: ['01']}
)",
                                       {{"NATS", nats.url()}, {"URI", uri()}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("korvane poll: extract: no match for \"stored\" on addr 1\n"));
  ASSERT_TRUE(sub.waitFor("meters.1.flow"));
  EXPECT_EQ(stripTS(sub.on("meters.1.flow")[0]),
            R"({"value":70.12,"unit":"C","dimensions":"","addr":1,"ts":TS})");
  EXPECT_THAT(sub.on("meters.1.energy")[0], HasSubstr(R"("unit":"kWh","dimensions":"energy")"));
  EXPECT_GT(valueOf("meters.1.energy"), 1000);  // the meter counts in Wh
  EXPECT_LT(valueOf("meters.1.energy"), 1e6);
  EXPECT_THAT(sub.on("meters.1.energy")[0], HasSubstr("Z\"}"));
}

// A subject that only some readings make invalid (here an extract key with
// white space) is refused at that reading, logged, and the rest published.
TEST_F(PollMBus, ASubjectNATSCannotCarryIsSkippedAtItsReading) {
  const Outcome r = pollOnce(dir, fill(R"(
nats: {url: 'NATS'}
devices:
  - uri: URI
    topic: 'meters.{{.Key}}'
    addresses: [mbus/1]
    extract: [{key: flow rate, vif: '59'}, {key: flow, vif: '59'}]
)",
                                       {{"NATS", nats.url()}, {"URI", uri()}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("korvane poll: publish meters.flow rate: nats cannot carry subject "
                               "\"meters.flow rate\": "));
  EXPECT_THAT(r.err, HasSubstr(" (for " + uri() + " mbus/1)\n"));
  ASSERT_TRUE(sub.waitFor("meters.flow")) << r.err;
  for (const Message& m : sub.messages()) EXPECT_EQ(m.subject, "meters.flow");
}

// A meter whose energy counter holds the error marker (BCD digits all F)
// beside a sound volume: no value is published for the energy, by extract
// rule or by profile, and nothing derived from it.
TEST(PollMBusErrorMarker, NothingPublishedForAValueTheMeterCouldNotGive) {
  Scratch dir;
  NatsServer nats;
  Subscriber sub(nats.port());
  const std::string frame = dir.write(
      "marker.hex",
      "68 1B 1B 68 08 05 72 78 56 34 12 2E 2C 01 04 00 00 00 00 0C 13 78 56 34 12 0C 06 FF FF FF "
      "FF 33 16\n");
  MBusSim sim({"--tcp", "0", "--meter", "primary=5,id=12345678,frame=" + frame});
  dir.write("marker.json", R"({"schema": "korvane.profile/v1",
    "device": {"manufacturer": "A", "model": "M", "protocol": "mbus"},
    "points": {"energy": {"addr": "mbus/dif:0c/vif:06", "unit": "kWh"},
               "volume": {"addr": "mbus/dif:0c/vif:13", "unit": "m3"}},
    "derived": {"per_volume": {"function": "div", "inputs": ["energy", "volume"], "unit": "kWh/m3"}}})");
  const std::string uri = "mbus+tcp://" + sim.tcp + "?timeout=1s";
  const Outcome r = pollOnce(dir,
                             fill(R"(
nats: {url: 'NATS'}
devices:
  - uri: URI
    topic: 'rule.{{.Key}}'
    addresses: [mbus/5]
    extract: [{key: energy, vif: '06'}, {key: volume, vif: '13'}]
  - uri: URI
    topic: 'profile.{{.Key}}'
    addresses: [mbus/5]
    profile: marker
)",
                                  {{"NATS", nats.url()}, {"URI", uri}}),
                             {"--profile-dir", dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string marker = "no numeric value (0xFFFFFFFF: non-decimal BCD nibble in byte 0xFF)\n";
  EXPECT_THAT(r.err, HasSubstr("korvane poll: extract: \"energy\" on addr 5: " + marker));
  EXPECT_THAT(r.err,
              HasSubstr("korvane poll: profile \"marker\": \"energy\" on addr 5: " + marker));
  ASSERT_TRUE(sub.waitFor("profile.volume"));
  ASSERT_TRUE(sub.waitFor("rule.volume"));
  std::vector<std::string> subjects;
  for (const Message& m : sub.messages()) subjects.push_back(m.subject);
  EXPECT_THAT(subjects, ElementsAre("rule.volume", "profile.volume")) << r.err;
  EXPECT_THAT(sub.on("profile.volume")[0], HasSubstr(R"("value":12345.678,"unit":"m3")"));
}

TEST_F(PollMBus, ShippedHeatMeterProfileWithDerivedValues) {
  const Outcome r = pollOnce(dir,
                             fill(R"(
nats: {url: 'NATS'}
devices:
  - uri: URI
    topic: 'heat.{{.Device}}{{.Address}}.{{.Key}}'
    presence_topic: 'heat.{{.Address}}.online'
    profile: heat-meter
    addresses: [mbus/1]
)",
                                  {{"NATS", nats.url()}, {"URI", uri()}}),
                             {"--profile-dir", std::string(KORVANE_SOURCE_DIR) + "/profiles"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(sub.waitFor("heat.1.delta_t"));
  EXPECT_EQ(stripTS(sub.on("heat.1.flow_temp")[0]),
            R"({"value":70.12,"unit":"°C","dimensions":"","addr":1,"ts":TS})");
  EXPECT_NEAR(valueOf("heat.1.delta_t"), 24.92, 1e-9);
  EXPECT_NEAR(valueOf("heat.1.flow_temp_f"), 70.12 * 9 / 5 + 32, 1e-9);
  EXPECT_THAT(sub.on("heat.1.energy")[0], HasSubstr(R"("unit":"kWh","dimensions":"")"));
  EXPECT_THAT(sub.on("heat.1.online")[0], StartsWith(R"({"online":true,"addr":1,)"));
  // The simulated meter carries every point of the profile, the billing-date energy included.
  EXPECT_THAT(r.err, Not(HasSubstr("no match")));
  ASSERT_TRUE(sub.waitFor("heat.1.energy_since_billing"));
  EXPECT_NEAR(valueOf("heat.1.energy_since_billing"), valueOf("heat.1.energy") - 27316, 1e-6);
}

TEST_F(PollMBus, DryRunTableOfExtractedValues) {
  const Outcome r = korvane({"poll", "--dry-run", "--config",
                             dir.write("poll.yaml", fill(R"(
devices:
  - uri: URI
    topic: 'meters.{{.Address}}.{{.Key}}'
    addresses: [mbus/1]
    extract: [{key: flow, vif: '59', output_unit: °C}, {key: return, vif: 5d, output_unit: °C}]
)",
                                                         {{"URI", uri()}}))});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "+------+--------+-------+------+\n"
            "| Addr | Key    | Value | Unit |\n"
            "+------+--------+-------+------+\n"
            "|    1 | flow   | 70.12 | °C   |\n"
            "|    1 | return |  45.2 | °C   |\n"
            "+------+--------+-------+------+\n");
}

TEST(PollBACnet, PerAddressAndPresenceSubjectsNameTheObject) {
  Scratch dir;
  NatsServer nats;
  Subscriber sub(nats.port());
  BACnetSim sim({"--device", "7", "--objects", "2"});
  const Outcome r = pollOnce(dir, fill(R"(
nats: {url: 'NATS'}
devices:
  - uri: 'URI'
    topic: 'plant.{{.Protocol}}.{{.Kind}}.{{.Addr}}'
    presence_topic: 'presence.{{.Device}}.{{.Address}}'
    addresses: [bacnet/av1, bacnet/av2.name, bacnet/av9]
)",
                                       {{"NATS", nats.url()}, {"URI", sim.uri(7)}}));
  EXPECT_EQ(r.status, 0) << r.err;
  // The log names the object that failed, not "bacnet/0".
  EXPECT_THAT(r.err, HasSubstr("korvane poll: read " + sim.uri(7) + " bacnet/av9: ")) << r.err;
  ASSERT_TRUE(sub.waitFor("plant.bacnet.bacnet.av2-name"));
  EXPECT_EQ(stripTS(sub.on("plant.bacnet.bacnet.av1")[0]),
            R"({"spec":{"kind":"bacnet","addr":0,"object":"av1"},"bytes":"44 3f c0 00 00",)"
            R"("decoded":1.5,"ts":TS})");
  EXPECT_THAT(sub.on("plant.bacnet.bacnet.av2-name")[0], HasSubstr(R"("decoded":"Object 2")"));
  // Every object has the address 0: the object reference tells them apart.
  ASSERT_TRUE(sub.waitFor("presence.7.av2-name"));  // {{.Device}}: the device instance
  EXPECT_EQ(stripTS(sub.on("presence.7.av1")[0]),
            R"({"online":true,"addr":0,"kind":"bacnet","object":"av1","ts":TS})");
  EXPECT_EQ(stripTS(sub.on("presence.7.av2-name")[0]),
            R"({"online":true,"addr":0,"kind":"bacnet","object":"av2.name","ts":TS})");
}

// A profile as scan --profile writes it is one poll publishes: each point
// an object of the device, read in one batch, with the point's key and unit.
TEST(PollBACnet, AProfileTheScanWroteIsPolled) {
  Scratch dir;
  BACnetSim sim(
      {"--file",
       dir.write("ahu.objects", R"(device 40 name="AHU 4" vendor="Korvane Labs" model="AHU-X"
ai 1 name="Supply Temp" pv=real:18.5 units=62
bv 2 name="Fan" pv=enum:1
msv 3 name="Mode" pv=unsigned:2
av 4 name="Setpoint" pv=real:21 units=62
)"),
       "--log"});
  const std::string uri = sim.uri(40, "&pace=10ms");
  {
    Child scan(KORVANE_BIN, {"scan", uri, "--profile"});
    ASSERT_EQ(scan.wait(30s), 0) << scan.err();
    dir.write("ahu-x.json", scan.out());
  }
  const size_t scanRequests = sim.requests().size();
  const std::string yaml = fill(R"(
nats: {url: 'NATS'}
devices:
  - uri: 'URI'
    topic: 'ahu.{{.Address}}.{{.Key}}'
    profile: ahu-x
)",
                                {{"URI", uri}});
  const std::vector<std::string> profileDir = {"--profile-dir", dir.path()};

  std::vector<std::string> dryRun = {"poll", "--dry-run", "--config",
                                     dir.write("dry.yaml", fill(yaml, {{"NATS", "nats://x"}}))};
  dryRun.insert(dryRun.end(), profileDir.begin(), profileDir.end());
  const Outcome table = korvane(dryRun);
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "+------+-------------+-------+------+\n"
            "| Addr | Key         | Value | Unit |\n"
            "+------+-------------+-------+------+\n"
            "|  bv2 | fan         |     1 |      |\n"
            "| msv3 | mode        |     2 |      |\n"
            "|  av4 | setpoint    |    21 | °C   |\n"
            "|  ai1 | supply_temp |  18.5 | °C   |\n"
            "+------+-------------+-------+------+\n");
  // One ReadPropertyMultiple carries every point.
  std::vector<std::string> reads;
  for (const SimRequest& q : sim.requests() | std::views::drop(scanRequests)) {
    if (q.kind != "who-is") reads.push_back(q.kind);
  }
  EXPECT_THAT(reads, ElementsAre("read-property-multiple"));

  NatsServer nats;
  Subscriber sub(nats.port());
  const Outcome r = pollOnce(dir, fill(yaml, {{"NATS", nats.url()}}), profileDir);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(sub.waitFor("ahu.ai1.supply_temp"));
  EXPECT_EQ(stripTS(sub.on("ahu.ai1.supply_temp")[0]),
            R"({"value":18.5,"unit":"°C","dimensions":"","addr":0,"object":"ai1","ts":TS})");
  ASSERT_TRUE(sub.waitFor("ahu.bv2.fan"));
  EXPECT_EQ(stripTS(sub.on("ahu.bv2.fan")[0]),
            R"({"value":1,"unit":"","dimensions":"","addr":0,"object":"bv2","ts":TS})");
}

// nats-server with a user and password for the subscriber and for poll, and
// an NKey user; the seed is made here from fixed bytes.
class PollAuth : public ::testing::Test {
 protected:
  Scratch dir;
};

TEST_F(PollAuth, UserAndPasswordFromTheEnvironment) {
  const std::string conf =
      dir.write("nats.conf", "authorization { users = [ {user: poller, password: s3cret} ] }\n");
  NatsServer nats(freePort(), conf);
  Subscriber sub(nats.port(), R"("user":"poller","pass":"s3cret")");
  ModbusSim sim({"--holding", "0=5"});
  const std::string yaml = fill(R"(
nats: {url: 'NATS', user: poller, password: '${POLL_PW:-}'}
devices: [{uri: 'modbus+tcp://SIM', presence_topic: p, addresses: [holding/0]}]
)",
                                {{"NATS", nats.url()}, {"SIM", sim.address}});
  const Outcome ok = pollOnce(dir, yaml, {}, {{"NATS_PASSWORD", "s3cret"}});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(sub.waitFor("p"));

  const Outcome wrong = pollOnce(dir, yaml, {}, {{"NATS_PASSWORD", "wrong"}});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, StartsWith("korvane: poll: nats connect " + nats.url() + ": "));
  EXPECT_THAT(wrong.err, HasSubstr("uthorization"));
}

TEST_F(PollAuth, ACredentialsFileComesBeforeUserAndPassword) {
  const std::string conf =
      dir.write("nats.conf", "authorization { users = [ {user: poller, password: s3cret} ] }\n");
  NatsServer nats(freePort(), conf);
  const Outcome r = pollOnce(dir, fill(R"(
nats: {url: 'NATS', creds: DIR/missing.creds, user: poller, password: s3cret}
devices: [{uri: 'modbus+tcp://127.0.0.1:1', presence_topic: p, addresses: [holding/0]}]
)",
                                       {{"NATS", nats.url()}, {"DIR", dir.path()}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("korvane: poll: nats connect " + nats.url() + ": "));
}

TEST_F(PollAuth, PasswordInTheURLIsMaskedInTheStartUpLine) {
  const std::string conf =
      dir.write("nats.conf", "authorization { users = [ {user: u, password: topsecret} ] }\n");
  NatsServer nats(freePort(), conf);
  ModbusSim sim({"--holding", "0=5"});
  const std::string url = "nats://u:topsecret@127.0.0.1:" + std::to_string(nats.port());
  const Outcome r = pollOnce(dir, fill(R"(
nats: {url: 'URL'}
devices: [{uri: 'modbus+tcp://SIM', presence_topic: p, addresses: [holding/0]}]
)",
                                       {{"URL", url}, {"SIM", sim.address}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("korvane poll: 1 device(s), single cycle, nats nats://u:xxxxx@"
                                "127.0.0.1:" +
                                std::to_string(nats.port()) + "\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("topsecret")));
}

// A user seed ("SU...") from 32 fixed bytes starting at `first`, and its
// public key ("U...") with the Ed25519 key computed by OpenSSL.
std::pair<std::string, std::string> fixedUserNKey(uint8_t first) {
  std::vector<uint8_t> key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + i);
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  std::vector<uint8_t> pub(32);
  size_t len = pub.size();
  EVP_PKEY_get_raw_public_key(pkey, pub.data(), &len);
  EVP_PKEY_free(pkey);
  return {links::test::userSeedText(key), links::test::userPublicText(pub)};
}

TEST_F(PollAuth, NKeySeedFile) {
  const auto [seed, pub] = fixedUserNKey(1);
  const std::string conf = dir.write(
      "nats.conf", "authorization { users = [ {nkey: " + pub + "}, {user: sub, password: p} ] }\n");
  NatsServer nats(freePort(), conf);
  Subscriber sub(nats.port(), R"("user":"sub","pass":"p")");
  ModbusSim sim({"--holding", "0=5"});
  const std::string yaml = fill(R"(
nats: {url: 'NATS', nkey: SEEDFILE, user: sub, password: p}
devices: [{uri: 'modbus+tcp://SIM', presence_topic: p, addresses: [holding/0]}]
)",
                                {{"NATS", nats.url()},
                                 {"SEEDFILE", dir.write("user.nk", seed + "\n")},
                                 {"SIM", sim.address}});
  const Outcome r = pollOnce(dir, yaml);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(sub.waitFor("p"));

  // A sound seed that the server does not know is refused when connecting.
  dir.write("user.nk", fixedUserNKey(100).first + "\n");
  const Outcome unknown = pollOnce(dir, yaml);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, StartsWith("korvane: poll: nats connect " + nats.url() + ": "));

  // A damaged seed never reaches the server.
  std::string damaged = seed;
  damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
  dir.write("user.nk", damaged + "\n");
  const Outcome bad = pollOnce(dir, yaml);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "korvane: poll: nkey: " + dir.path() + "/user.nk: invalid seed: checksum mismatch\n");
}

}  // namespace
}  // namespace korvane::test
