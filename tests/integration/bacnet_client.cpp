// The BACnet client and its request engine against korvane-sim bacnet over
// loopback: values of each application type, the I-Am check, pacing,
// back-off, invoke IDs, stale and undecodable replies, Error, Reject and
// Abort, and object discovery with partial results.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "integration/bacnet_sim.hpp"
#include "proto/bacnet/client.hpp"

namespace korvane::bacnet {
namespace {

using namespace std::chrono_literals;
using test::BACnetSim;
using test::SimRequest;

const std::string plantFile = std::string(KORVANE_TEST_DATA) + "/sim/bacnet-plant.objects";
constexpr uint32_t plantDevice = 1234;

// Each reference gets the kind "bacnet"; a test that wants another kind has to build its spec by
// hand.
std::vector<proto::ReadSpec> specs(std::initializer_list<const char*> objects) {
  std::vector<proto::ReadSpec> out;
  for (const char* o : objects) out.push_back({.Kind = "bacnet", .Object = o});
  return out;
}

// The budget is one deadline for the whole list, counted from this call and not per object. A test
// that reads many objects, or waits through retries, must fit all of it inside.
Result<std::vector<proto::Value>> readAll(Client& client, const std::vector<proto::ReadSpec>& s,
                                          Duration budget = 30s) {
  return client.Read(Context::background().withTimeout(budget), s);
}

// The logged ReadProperty requests only.
std::vector<SimRequest> reads(BACnetSim& sim) {
  // Leaves out the Who-Is that Open sends, so that the size of the result is the number of read
  // attempts and index 0 is the first of them. Arrival order is kept.
  std::vector<SimRequest> out;
  for (const SimRequest& r : sim.requests()) {
    if (r.kind == "read-property") out.push_back(r);
  }
  return out;
}

// Opens on construction and closes on destruction. A failed Open throws, because gtest's ASSERT
// macros need a function returning void and cannot stop a constructor. Declare it after the
// simulator: locals are destroyed in reverse order, so the client then closes while the simulator
// still exists.
struct Opened {
  std::unique_ptr<Client> client = NewClient();
  explicit Opened(const std::string& uri) {
    auto opened = client->Open(Context::background().withTimeout(10s), uri);
    if (!opened) throw std::runtime_error(opened.error().message());
  }
  ~Opened() { discardResult(client->Close(), "each test checks what it read"); }
};

TEST(BacnetClient, ReadsEachApplicationType) {
  BACnetSim sim({"--file", plantFile});
  Opened c(sim.uri(plantDevice, "&pace=10ms"));
  // The bytes are the value with its application tag, as sent. In "44 41 ac 00 00" the first octet
  // means tag 4 (REAL) and length 4, and 41ac0000 is 21.5. In "75 0a 00 ..." the length 5 says the
  // real length follows: 10 octets, one for the character set and nine for "Room Temp". A boolean
  // has no content octets, so "11" alone is true.
  const struct {
    const char* object;
    const char* bytes;
    const char* json;
  } cases[] = {
      {"av1", "44 41 ac 00 00", "21.5"},
      {"av1.name", "75 0a 00 52 6f 6f 6d 20 54 65 6d 70", R"("Room Temp")"},
      {"av1.units", "91 3e", R"({"value":62,"name":"degrees-celsius"})"},
      {"ai3", "55 08 40 28 40 00 00 00 00 00", "12.125"},
      {"ao2", "31 d6", "-42"},
      {"bi1", "91 01", R"({"value":1,"name":"active"})"},
      {"bv1", "11", "true"},
      {"av12", "73 00 6f 6b", R"("ok")"},
      {"av13", "63 01 02 03", R"({"tag":6,"bytes":"AQID"})"},
      {"av14", "00", "null"},
      {"dev1234.object-name", "75 11 00 50 6c 61 6e 74 20 43 6f 6e 74 72 6f 6c 6c 65 72",
       R"("Plant Controller")"},
      // A REAL prints in its shortest single-precision form, as f32 does.
      {"av15", "44 41 ad 99 9a", "21.7"},
      {"ai30", "25 05 01 00 00 00 02", "4294967298"},
      {"msv4", "21 02", "2"},
      {"19:4", "21 02", "2"},
      {"msi1", "21 03", "3"},
      {"mso1.name", "75 0a 00 46 61 6e 20 53 70 65 65 64", R"("Fan Speed")"},
      {"61:1.name", "75 0a 00 53 69 78 74 79 2d 4f 6e 65", R"("Sixty-One")"},
      {"6:11.name", "75 09 00 48 6f 6c 69 64 61 79 73", R"("Holidays")"},
      {"dev1234.object-list[2]", "c4 00 80 00 01", R"("av1")"},
      {"dev1234.object-list[0]", "21 2f", "47"},
  };
  // One Read takes all the rows, and the values are matched to them by position. This also checks
  // that the answers come back in the order asked.
  std::vector<proto::ReadSpec> all;
  for (const auto& c : cases) all.push_back({.Kind = "bacnet", .Object = c.object});
  auto values = readAll(*c.client, all);
  ASSERT_TRUE(values) << values.error().message();
  // Must be an ASSERT: the loop below indexes the rows by the number of values.
  ASSERT_EQ(values->size(), std::size(cases));
  for (size_t i = 0; i < values->size(); i++) {
    const proto::Value& v = (*values)[i];
    EXPECT_EQ(v.Spec, all[i]);
    EXPECT_EQ(hexSpaced(v.Bytes), cases[i].bytes) << cases[i].object;
    EXPECT_EQ(json::write([&v](json::Writer& w) { proto::writeDecoded(w, v.Decoded); }).value(),
              cases[i].json)
        << cases[i].object;
  }

  // The whole object list is one acknowledgement holding many identifiers.
  auto list = readAll(*c.client, specs({"dev1234.object-list"}));
  ASSERT_TRUE(list) << list.error().message();
  const std::string text = proto::decodedText(list->at(0).Decoded);
  // The spaces in the searched texts make them match whole entries: " msv4 " would not be found
  // inside "msv40". The third text also pins the order, and shows that types without a short name
  // are written TYPE:INSTANCE.
  EXPECT_TRUE(text.starts_with("[dev1234 av1 av2 av3 ai1 ")) << text;
  EXPECT_TRUE(text.find(" msv4 ") != std::string::npos) << text;
  EXPECT_TRUE(text.find(" msi1 mso1 61:1 6:11 av15 ") != std::string::npos) << text;
}

TEST(BacnetClient, FailuresEndReadWithTheirReference) {
  BACnetSim sim({"--file", plantFile});
  Opened c(sim.uri(plantDevice, "&pace=10ms"));
  const struct {
    proto::ReadSpec spec;
    const char* message;
  } cases[] = {
      {{.Kind = "holding", .Object = "av1"}, R"(unsupported kind "holding" for bacnet client)"},
      {{.Kind = "bacnet", .Object = "zz1"},
       R"(object "zz1": unknown object type "zz" (ai, ao, av, bi, bo, bv, msi, mso, msv, dev, )"
       R"(or TYPE:INSTANCE))"},
      {{.Kind = "bacnet", .Object = "av99"},
       "read av99: bacnet error: class=object code=unknown-object"},
  };
  for (const auto& c2 : cases) {
    // A readable object goes first, so the test shows that one bad reference fails the whole Read
    // and that the error concerns that reference, not its neighbour.
    const std::vector<proto::ReadSpec> s = {specs({"av1"})[0], c2.spec};
    auto values = readAll(*c.client, s);
    ASSERT_FALSE(values) << c2.message;
    EXPECT_EQ(values.error().message(), c2.message);
  }
}

TEST(BacnetClient, RefusesTheWrongDevice) {
  BACnetSim sim({"--file", plantFile, "--iam-instance", "99"});
  // Uses a bare client, since Opened would throw on the very failure this test expects.
  auto client = NewClient();
  auto opened = client->Open(Context::background().withTimeout(10s), sim.uri(plantDevice));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "device instance mismatch: URI says device=1234, I-Am reports 99 — refusing to read "
            "the wrong device");
  // No socket is left behind: nothing can be read, and Close has nothing to do.
  auto read = readAll(*client, specs({"av1"}));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "client not open");
  EXPECT_TRUE(client->Close());
}

TEST(BacnetClient, ADeviceWithoutIAmIsConfirmedByItsIdentifier) {
  BACnetSim sim({"--no-iam", "--log", "--device", "1234"});
  auto client = NewClient();
  auto opened = client->Open(Context::background().withTimeout(10s),
                             sim.uri(1234, "&timeout=30ms&pace=10ms"));
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(client->Close());
  const auto log = sim.requests();
  // Three sends go by without an I-Am, each followed by its wait; the fourth is the read that
  // confirms the device instead. Entries 0 to 2 therefore carry the back-off times and entry 3 the
  // fallback.
  ASSERT_EQ(log.size(), 4u);
  // Each retry waits pace × 2^attempt after the failed wait.
  EXPECT_GE(log[1].t - log[0].t, 30ms + 20ms);
  EXPECT_GE(log[2].t - log[1].t, 30ms + 40ms);
  // The device's own identifier, asked for by the instance every device takes as its own.
  EXPECT_EQ(log[3].kind, "read-property");
  // 4194303 is 2^22 - 1, the highest number the 22-bit instance field can hold. Property 75 is the
  // object-identifier.
  EXPECT_EQ(log[3].fields.at("object"), "dev4194303");
  EXPECT_EQ(log[3].fields.at("property"), "75");

  // Its identifier is checked as an I-Am would be.
  BACnetSim other({"--no-iam", "--device", "99"});
  // The same client is opened a second time, so Close has to leave it reusable.
  opened = client->Open(Context::background().withTimeout(10s),
                        other.uri(1234, "&timeout=30ms&pace=10ms"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "device instance mismatch: URI says device=1234, I-Am reports 99 — refusing to read "
            "the wrong device");
}

TEST(BacnetClient, ADeviceThatAnswersByBroadcastIsFound) {
  BACnetSim sim({"--file", plantFile, "--iam-broadcast", "--log"});
  Opened c(sim.uri(plantDevice, "&timeout=500ms&pace=10ms"));
  auto v = readAll(*c.client, specs({"av1"}));
  ASSERT_TRUE(v) << v.error().message();
  const auto log = sim.requests();
  // Exactly two requests: the broadcast answer was taken on the first Who-Is, with no retry and no
  // read of the device's identifier.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].reply(), "i-am-broadcast");
  EXPECT_EQ(log[1].kind, "read-property");  // the read of av1, not a confirmation
}

TEST(BacnetClient, ASilentDeviceIsNamedWithItsAddress) {
  // Both options are needed. Dropping every request does not silence the I-Am: other tests here
  // open a client under that option alone. Without --no-iam this Open would find its device.
  BACnetSim sim({"--no-iam", "--drop-every", "1"});
  auto client = NewClient();
  auto opened =
      client->Open(Context::background().withTimeout(10s), sim.uri(999, "&timeout=30ms&pace=10ms"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "no answer from BACnet device 999 at " + sim.address +
                                          " (check the device instance and the address)");
}

// Arrival times may come out a hair early where the simulator moves the
// kernel's wall-clock stamp onto the monotonic clock.
constexpr auto clockSlack = 200us;

TEST(BacnetClient, PacesEverySendAndNumbersRequestsWrapping) {
  BACnetSim sim({"--file", plantFile, "--log"});
  Opened c(sim.uri(plantDevice, "&pace=10ms"));
  // 257 is the smallest count that shows the invoke ID pass through 0 and reach 1 again: read 255
  // carries 255, read 256 carries 0 and read 257 carries 1.
  std::vector<proto::ReadSpec> many(257, specs({"av1"})[0]);
  auto values = readAll(*c.client, many);
  ASSERT_TRUE(values) << values.error().message();

  const auto log = sim.requests();
  // One Who-Is and 257 reads. An exact count matters, as a single retry would shift the invoke IDs
  // expected below.
  ASSERT_EQ(log.size(), 258u);
  EXPECT_EQ(log[0].kind, "who-is");
  // Starts at 1 because the Who-Is at index 0 carries no invoke ID. The first gap measured is the
  // one from the Who-Is to the first read, so pacing has to hold across Open and Read too.
  for (size_t i = 1; i < log.size(); i++) {
    EXPECT_GE(log[i].t - log[i - 1].t, 10ms - clockSlack) << "send " << i;
    // 1, 2, ..., 255, 0, 1
    EXPECT_EQ(log[i].invoke(), static_cast<int>(i % 256)) << "send " << i;
  }
}

TEST(BacnetClient, RetriesBackOffWithFreshInvokeIDs) {
  BACnetSim sim({"--file", plantFile, "--log", "--drop-first", "2"});
  Opened c(sim.uri(plantDevice, "&pace=20ms&timeout=30ms"));
  auto values = readAll(*c.client, specs({"av1"}));
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(std::get<float>(values->at(0).Decoded), 21.5f);

  const auto log = reads(sim);
  // Two reads are dropped and the third is answered. The Who-Is does not use up a drop, or fewer
  // than three reads would be logged.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].invoke(), 1);
  EXPECT_EQ(log[1].invoke(), 2);
  EXPECT_EQ(log[2].invoke(), 3);
  EXPECT_EQ(log[2].reply(), "ack");
  // The timeout (30 ms) is shorter than the back-off: pace × 2, then × 4.
  EXPECT_GE(log[1].t - log[0].t, 40ms - clockSlack);
  // Only lower bounds are checked, so a busy machine that stretches the gaps cannot fail the test.
  EXPECT_GE(log[2].t - log[1].t, 80ms - clockSlack);
}

TEST(BacnetClient, DropsStaleAndUndecodableReplies) {
  BACnetSim sim({"--file", plantFile, "--log", "--drop-first", "1", "--stale-acks", "--garbage"});
  Opened c(sim.uri(plantDevice, "&pace=10ms&timeout=50ms"));
  ::setenv("KORVANE_DEBUG", "1", 1);
  // Capture has to begin before the read and end before the first ASSERT. A failed ASSERT returns
  // at once, and would otherwise leave stderr captured and the debug variable set for the tests
  // that follow.
  testing::internal::CaptureStderr();
  auto values = readAll(*c.client, specs({"av1"}));
  const std::string debug = testing::internal::GetCapturedStderr();
  ::unsetenv("KORVANE_DEBUG");
  ASSERT_TRUE(values) << values.error().message();
  // The second attempt's reply, not the ack for the first attempt that came before it.
  EXPECT_EQ(std::get<float>(values->at(0).Decoded), 21.5f);
  // The APDU reads: 00 confirmed request, 05 accepted reply size, 01 invoke ID, 0c ReadProperty;
  // then 0c 00800001, the object (type 2, instance 1, so av1), and 19 55, property 85, the present
  // value.
  EXPECT_NE(debug.find("[bacnet] send invoke=1 attempt=0 apdu=0005010c0c008000011955\n"),
            std::string::npos)
      << debug;
  // The first request went unanswered, so invoke ID 1 is no longer awaited when its late ack
  // arrives. Only the differing ID tells that ack from the answer to the second attempt.
  EXPECT_NE(debug.find("[bacnet] drop stale ack invoke=1 (want 2)\n"), std::string::npos) << debug;
  // The garbage is caught at two layers: one frame does not start as BACnet/IP at all, the other
  // has a valid outer header but a wrong network layer version.
  EXPECT_NE(debug.find("[bacnet] drop undecodable frame: bvlc: not BACnet/IP (type 0x68)\n"),
            std::string::npos)
      << debug;
  EXPECT_NE(debug.find("[bacnet] drop undecodable frame: npdu: unsupported version 0x02\n"),
            std::string::npos)
      << debug;
  // Two reads, the dropped one and its retry: discarding a stale or broken frame goes on waiting
  // and costs no further attempt.
  EXPECT_EQ(reads(sim).size(), 2u);
}

TEST(BacnetClient, OnlySilenceIsRetried) {
  // An injected error is written class:code, so 2:32 comes back as property and unknown-property.
  // Error, Reject and Abort are answers and end the read after one attempt; only the dropped
  // request is sent again.
  const struct {
    std::vector<std::string> fault;
    const char* message;
    size_t attempts;
    bool bacnetError;  // the device's Error travels on in the chain
  } cases[] = {
      {{"--error", "av1.pv=2:32"},
       "read av1: bacnet error: class=property code=unknown-property",
       1,
       true},
      {{"--reject", "*=9"}, "read av1: bacnet reject: reason 9 (unrecognized-service)", 1, false},
      {{"--abort", "av1=4"},
       "read av1: bacnet abort: reason 4 (segmentation-not-supported)",
       1,
       false},
      {{"--drop-every", "1"},
       // then: the sim's port, the attempts, the wait and what to try
       "read av1: no answer from BACnet device 1234 at 127.0.0.1:",
       3,
       false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--file", plantFile, "--log"};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    // A new simulator for each case, since faults are set by its arguments and the log must hold
    // this case's requests only.
    BACnetSim sim(args);
    Opened opened(sim.uri(plantDevice, "&pace=10ms&timeout=20ms"));
    auto values = readAll(*opened.client, specs({"av1"}));
    ASSERT_FALSE(values) << c.message;
    const std::string& message = values.error().message();
    // Compares the beginning only, because the message for silence goes on with the simulator's
    // port, which the table cannot know. The answered cases are compared whole below.
    EXPECT_TRUE(message.starts_with(c.message)) << message;
    if (c.attempts == 3) {
      EXPECT_NE(message.find(" after 3 attempts of 20ms: check that it is on line (korvane scan "
                             "'bacnet+ip://127.0.0.1:"),
                std::string::npos)
          << message;
    } else {
      EXPECT_EQ(values.error().message(), c.message);
    }
    // Checks the chain and not the text: callers can get the device's Error back as a type, while
    // a Reject, an Abort or silence must not pass for one.
    EXPECT_EQ(values.error().as<BACnetError>() != nullptr, c.bacnetError);
    const auto log = reads(sim);
    ASSERT_EQ(log.size(), c.attempts) << c.message;
    // Invoke IDs start at 1 here because opening the client used none.
    for (size_t i = 0; i < log.size(); i++) EXPECT_EQ(log[i].invoke(), static_cast<int>(i + 1));
  }
}

TEST(BacnetClient, ContextEndsAWaitEarly) {
  BACnetSim sim({"--file", plantFile, "--drop-every", "1"});
  // The client's own timeout of 10s is far beyond the 100ms budget of the read, so only the
  // context can end the wait.
  Opened c(sim.uri(plantDevice, "&pace=10ms&timeout=10s"));
  const auto start = Clock::now();
  auto values = readAll(*c.client, specs({"av1"}), 100ms);
  ASSERT_FALSE(values);
  const std::string& message = values.error().message();
  EXPECT_TRUE(message.starts_with("read av1: no answer from BACnet device 1234 at ")) << message;
  EXPECT_NE(message.find(" in the time given: "), std::string::npos) << message;
  // The readable message must still carry the deadline error in its chain.
  EXPECT_TRUE(values.error().is(errDeadlineExceeded));
  // 5s leaves room for a slow machine and is still less than one client timeout, so a wait that
  // ignored the context would fail here.
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(BacnetDiscover, ListsObjectsAndNotesFailures) {
  // The two faults have different effects: a list element that cannot be read loses its object,
  // while a name that cannot be read only leaves the name out. --no-rpm makes the client read one
  // property per request.
  BACnetSim sim({"--file", plantFile, "--no-rpm", "--error", "dev1234.object-list[3]=2:42",
                 "--error", "av7.name=1:31"});
  Opened c(sim.uri(plantDevice, "&pace=10ms&timeout=500ms"));
  auto [res, err] = c.client->Discover(Context::background().withTimeout(60s));
  // Failures of single elements or properties go into Skipped and do not set the error, which is
  // kept for what ends the walk.
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(res.Device, (ObjectID{8, 1234}));
  EXPECT_EQ(res.Vendor, "Korvane Labs");
  EXPECT_EQ(res.Model, "SIM-PLANT 2");
  EXPECT_TRUE(res.Partial());
  EXPECT_EQ(res.Skipped, (std::vector<std::string>{"object-list[3]: bacnet error: class=property "
                                                   "code=invalid-array-index",
                                                   "av7 object-name: bacnet error: class=object "
                                                   "code=unknown-object"}));
  // 47 objects in the list, element 3 (av2) skipped.
  ASSERT_EQ(res.Objects.size(), 46u);
  std::vector<std::string> lines;
  for (const Object& o : res.Objects) {
    lines.push_back(json::write(o).value());
  }
  EXPECT_EQ(lines[0], R"({"type":"dev","instance":1234,"name":"Plant Controller"})");
  EXPECT_EQ(lines[1], R"({"type":"av","instance":1,"name":"Room Temp","value":21.5,"units":"°C"})");
  // From here on the skipped element shifts the positions: list element n, counted from 1, is at
  // index n - 2. av3 is element 4 and so stands at 2.
  EXPECT_EQ(lines[2], R"({"type":"av","instance":3,"name":"pump","value":0,"units":"%"})");
  // A unit without a known name is shown by its number.
  EXPECT_EQ(lines[6],
            R"({"type":"ai","instance":4,"name":"Odd Unit","value":1,"units":"unit-1000"})");
  EXPECT_EQ(lines[11],
            R"({"type":"bo","instance":1,"name":"Fan Cmd","value":{"value":0,"name":"inactive"}})");
  // av7, whose name was refused, keeps its value and units; the name key is absent, not empty.
  EXPECT_EQ(lines[12], R"({"type":"av","instance":7,"value":7,"units":"°C"})");
  EXPECT_EQ(lines[13], R"({"type":"msv","instance":4,"name":"Mode","value":2})");
  EXPECT_EQ(lines[17],
            R"({"type":"av","instance":13,"name":"Raw Octets","value":{"tag":6,"bytes":"AQID"}})");
  EXPECT_EQ(lines[18], R"({"type":"av","instance":14,"name":"Unset","value":null})");
  EXPECT_EQ(res.Objects[13].Addr(), "bacnet/msv4");
  EXPECT_EQ(lines[39], R"({"type":"msi","instance":1,"name":"Alarm State","value":3})");
  // A type without a short name is "type61" in JSON but plain "61" in the address, the form a read
  // accepts.
  EXPECT_EQ(lines[41], R"({"type":"type61","instance":1,"name":"Sixty-One"})");
  EXPECT_EQ(res.Objects[41].Addr(), "bacnet/61:1");
  EXPECT_EQ(res.Objects[42].Addr(), "bacnet/6:11");
  EXPECT_EQ(lines[43],
            R"({"type":"av","instance":15,"name":"Supply Temp","value":21.7,"units":"°C"})");
}

// Objects as JSON lines, and the notes.
std::pair<std::vector<std::string>, std::vector<std::string>> found(const DiscoverResult& res) {
  std::vector<std::string> objects;
  for (const Object& o : res.Objects) objects.push_back(json::write(o).value());
  return {objects, res.Skipped};
}

// Discovery with ReadPropertyMultiple finds what one property per request
// finds, in far fewer requests; a device that refuses it, lacks it, or
// aborts answers too long for it still gives the whole inventory.
TEST(BacnetDiscover, ReadPropertyMultipleFindsTheSameInFewerRequests) {
  // Every variant runs with the same two faults, so the partial results and their notes have to
  // match as well, not just the readable objects.
  const std::vector<std::string> plant = {
      "--file",  plantFile,      "--log", "--error", "dev1234.object-list[3]=2:42",
      "--error", "av7.name=1:31"};
  const auto discover = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = plant;
    args.insert(args.end(), extra.begin(), extra.end());
    BACnetSim sim(args);
    Opened c(sim.uri(plantDevice, "&pace=10ms&timeout=500ms"));
    auto [res, err] = c.client->Discover(Context::background().withTimeout(60s));
    // EXPECT and not ASSERT, because the lambda returns a value and ASSERT works only in functions
    // returning void.
    EXPECT_FALSE(err) << err->message();
    std::map<std::string, int> requests;  // kind and reply → count
    for (const SimRequest& r : sim.requests()) {
      // Keys join the request's kind and its reply, as in "read-property ack", so a retry, a
      // refusal and an abort are counted apart. Who-Is is left out as it belongs to Open.
      if (r.kind != "who-is") requests[r.kind + " " + r.reply()]++;
    }
    return std::pair{found(res), requests};
  };
  const auto [reference, byProperty] = discover({"--no-rpm"});
  ASSERT_EQ(reference.first.size(), 46u);
  EXPECT_EQ(reference.second.size(), 2u);
  EXPECT_GT(byProperty.at("read-property ack"), 150);

  // Vendor, model, object count and services one by one, then the list in
  // one request and the objects in a few.
  const auto [multiple, few] = discover({});
  EXPECT_EQ(multiple, reference);
  EXPECT_EQ(few.at("read-property ack"), 4);
  EXPECT_LE(few.at("read-property-multiple ack"), 6);
  // Acks of the two kinds and nothing else: the two injected errors arrived inside
  // ReadPropertyMultiple acks and caused no request of their own.
  EXPECT_EQ(few.size(), 2u);

  // Answers too long for the device are aborted and asked for in halves.
  const auto [split, small] = discover({"--max-apdu", "120"});
  EXPECT_EQ(split, reference);
  // A single abort: the client does not keep sending requests of the size that failed.
  EXPECT_EQ(small.at("read-property-multiple abort"), 1);
  // At most the four single reads of the normal walk, so an abort leads to smaller requests and
  // not to one property per request. The contains check keeps at() from throwing on a missing key.
  EXPECT_FALSE(small.contains("read-property ack") && small.at("read-property ack") > 4);

  // Refused, or not offered: one property per request for all of it.
  const auto [refused, rejected] = discover({"--reject-rpm"});
  EXPECT_EQ(refused, reference);
  // One reject is enough for the rest of the walk; the client does not try ReadPropertyMultiple
  // again for each object.
  EXPECT_EQ(rejected.at("read-property-multiple reject"), 1);
  EXPECT_EQ(rejected.at("read-property ack"), byProperty.at("read-property ack"));
}

TEST(BacnetDiscover, StopsWhenTheCountCannotBeRead) {
  const struct {
    std::vector<std::string> fault;
    const char* message;
  } cases[] = {
      {{"--error", "dev1.object-list[0]=2:32"},
       "read object-list count: bacnet error: class=property "
       "code=unknown-property"},
      {{"--abort", "dev1.object-list[0]=4"},
       "read object-list count: bacnet abort: reason 4 (segmentation-not-supported)"},
  };
  for (const auto& c : cases) {
    BACnetSim sim(c.fault);
    // With no retries, a case cannot hide a repeated request behind a later success.
    Opened opened(sim.uri(1, "&pace=10ms&retries=0"));
    auto [res, err] = opened.client->Discover(Context::background().withTimeout(30s));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), c.message);
    // The result comes back beside the error: what was read before the count failed, here the
    // vendor, is kept.
    EXPECT_EQ(res.Vendor, "korvane");
    EXPECT_TRUE(res.Objects.empty());
  }
}

TEST(BacnetDiscover, ContextEndCutsTheWalkShort) {
  BACnetSim sim({"--objects", "50", "--no-rpm"});
  Opened c(sim.uri(1, "&pace=10ms"));
  // At 10ms between sends, 500ms allow about 50 requests. Vendor, model and count take some of
  // them, so 50 objects cannot be finished even at one request each.
  auto [res, err] = c.client->Discover(Context::background().withTimeout(500ms));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->is(errDeadlineExceeded)) << err->message();
  // Only an upper bound, since how far the walk gets depends on the machine.
  EXPECT_LT(res.Objects.size(), 50u);
}

}  // namespace
}  // namespace korvane::bacnet
