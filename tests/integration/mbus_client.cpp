// The M-Bus client against korvane-sim mbus, over its pseudo-terminal and its
// TCP gateway: reading, probing, selecting, re-addressing, the link test and
// the wildcard search.

#include <gtest/gtest.h>

#include <thread>

#include "integration/mbus_sim_process.hpp"
#include "proto/mbus/client.hpp"

namespace korvane::mbus {
namespace {

using namespace std::chrono_literals;
using test::MBusSim;

// Drives the client library in-process against a simulated bus, without the command-line program.
// A test starts a simulator, builds a URI from its endpoint, opens a client with open and then
// calls the client under a deadline made by within, or under a background context after
// SetTimeout. Meters are told apart by the ID in their decoded frames, which ids extracts. Calls
// within a test build on one another, since the client keeps its connection and line settings, and
// an address change stays in the simulator.
Context within(Duration d) {
  return Context::background().withTimeout(d);
}

// The 5 s deadline covers opening alone; later calls bring their own context. A failure is thrown,
// so the test ends with the client's message instead of going on with an unusable client.
std::unique_ptr<Client> open(const std::string& uri) {
  auto c = NewClient();
  auto opened = c->Open(within(5s), uri);
  if (!opened) throw std::runtime_error(opened.error().message());
  return c;
}

std::string rtuURI(const MBusSim& sim, const std::string& query = "") {
  return "mbus+rtu://" + sim.rtu + query;
}

std::string tcpURI(const MBusSim& sim) {
  return "mbus+tcp://" + sim.tcp;
}

// The meter ID in each value's decoded frame ("" when there is none).
std::vector<std::string> ids(const std::vector<proto::Value>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    // Either step can give null: the value may hold another alternative, or an object that is not
    // an M-Bus frame. An empty string is stored then, so the results keep the positions of the
    // specs.
    auto obj = std::get_if<std::shared_ptr<const proto::DecodedObject>>(&v.Decoded);
    auto frame = obj ? dynamic_cast<const DecodedFrame*>(obj->get()) : nullptr;
    out.push_back(frame ? frame->ID : "");
  }
  return out;
}

TEST(MBusClient, ReadsMetersByPrimaryAndSecondaryAddress) {
  MBusSim sim({"--rtu", "--tcp", "0"});  // meters 10000001..3 at 1..3
  // Address 253 is the M-Bus address of the meter selected by secondary address, and F digits are
  // wildcards. Meter 10000002 is read twice, by secondary and then by primary address, hence its
  // double entry in the expected list.
  const std::vector<proto::ReadSpec> specs = {
      {.Kind = "mbus", .Addr = 1},
      {.Kind = "mbus", .Addr = 3, .Format = "ud1"},
      {.Kind = "mbus", .Addr = 253, .Secondary = "10000002.FFFF.FF.FF"},
      {.Kind = "mbus", .Addr = 2},
  };
  for (const std::string& uri : {rtuURI(sim), tcpURI(sim)}) {
    auto client = open(uri);
    auto values = client->Read(within(10s), specs);
    ASSERT_TRUE(values) << uri << ": " << values.error().message();
    EXPECT_EQ(ids(*values),
              (std::vector<std::string>{"10000001", "10000003", "10000002", "10000002"}))
        << uri;
    // A long frame is 68 L L 68, then L bytes, a checksum and 16. With L = 15 that makes 4 + 15 +
    // 2 = 21 = L + 6.
    for (const auto& v : *values) EXPECT_EQ(v.Bytes.size(), size_t{v.Bytes[1]} + 6u);

    const proto::ReadSpec absent{.Kind = "mbus", .Addr = 9};
    auto none = client->Read(within(300ms), std::span(&absent, 1));
    EXPECT_FALSE(none) << uri;
    EXPECT_TRUE(client->Close());
  }
}

TEST(MBusClient, LateAnswersAreDrainedBeforeTheNextRequest) {
  // Answers come after 300 ms but the first read gives up after 100 ms, so meter 1's frame arrives
  // during the sleep. Were it still in the buffer for the second read, the ID would be 10000001.
  MBusSim sim({"--rtu", "--tcp", "0", "--delay", "300ms"});
  const proto::ReadSpec first{.Kind = "mbus", .Addr = 1}, second{.Kind = "mbus", .Addr = 2};
  for (const std::string& uri : {rtuURI(sim), tcpURI(sim)}) {
    auto client = open(uri);
    ASSERT_FALSE(client->Read(within(100ms), std::span(&first, 1))) << uri;
    std::this_thread::sleep_for(600ms);  // meter 1 answers meanwhile
    auto values = client->Read(within(5s), std::span(&second, 1));
    ASSERT_TRUE(values) << uri << ": " << values.error().message();
    EXPECT_EQ(ids(*values), std::vector<std::string>{"10000002"}) << uri;
  }
}

TEST(MBusClient, ProbesTellCollisionsApart) {
  MBusSim sim({"--rtu", "--meter", "primary=5,id=12345678,man=ABC", "--meter",
               "primary=5,id=87654321,man=ABC", "--meter", "primary=6,id=11111111"});
  auto client = open(rtuURI(sim));
  EXPECT_EQ(client->ProbeAddress(within(500ms), 5), ProbeCollision);
  EXPECT_EQ(client->ProbeAddress(within(500ms), 6), ProbeFound);
  EXPECT_EQ(client->ProbeAddress(within(300ms), 7), ProbeNone);

  // The secondary probes pass a background context, so the wait is set on the client instead.
  client->SetTimeout(300ms);
  // Sixteen wildcard digits match all three meters. The pattern further down fixes the eight ID
  // digits and leaves manufacturer, version and medium open, which singles out one of the two
  // meters at address 5.
  EXPECT_EQ(client->ProbeSecondary(Context::background(), "FFFFFFFFFFFFFFFF").first,
            ProbeCollision);
  auto [found, hit] = client->ProbeSecondary(Context::background(), "87654321FFFFFFFF");
  EXPECT_EQ(found, ProbeFound);
  // The manufacturer follows the ID as four hex digits, five bits per letter: ABC is 1 x 1024 + 2
  // x 32 + 3 = 1091 = 0443. Version and medium are not compared.
  EXPECT_EQ(hit.Addr.substr(0, 12), "876543210443");
  EXPECT_EQ(hit.PrimaryAddr, 5);
  EXPECT_EQ(client->ProbeSecondary(Context::background(), "22222222FFFFFFFF").first, ProbeNone);

  // Both meters at 5 answer a data request at once: no frame survives that.
  const proto::ReadSpec shared{.Kind = "mbus", .Addr = 5};
  EXPECT_FALSE(client->Read(within(1s), std::span(&shared, 1)));
}

TEST(MBusClient, WildcardSearchFindsEveryMeterInDigitOrder) {
  // Two IDs differ in the last digit alone, so the search has to narrow all eight positions to
  // separate them. The meters are listed out of order to show that the result follows the digits
  // and not the configuration.
  MBusSim sim({"--rtu", "--meter", "primary=5,id=55555555,man=XYZ", "--meter",
               "primary=5,id=12345679,man=ABC", "--meter", "primary=5,id=12399999,man=ABC",
               "--meter", "primary=7,id=12345678,man=ABC"});
  auto client = open(rtuURI(sim, "?baud=9600"));
  client->InitSlaves(Context::background());
  client->SetTimeout(100ms);
  std::vector<SecondaryHit> hits;
  auto searched = client->ScanSecondaryRange(Context::background(), 0, "FFFFFFFFFFFFFFFF",
                                             [&](const SecondaryHit& h) { hits.push_back(h); });
  ASSERT_TRUE(searched) << searched.error().message();
  // Reduces each hit to its ID digits and primary address, so the comparison does not depend on
  // the other fields.
  std::vector<std::string> found;
  for (const auto& h : hits)
    found.push_back(h.Addr.substr(0, 8) + "@" + std::to_string(h.PrimaryAddr));
  EXPECT_EQ(found,
            (std::vector<std::string>{"12345678@7", "12345679@5", "12399999@5", "55555555@5"}));
}

TEST(MBusClient, SelectAndGiveANewPrimaryAddress) {
  MBusSim sim({"--tcp", "0", "--meter", "primary=0,id=12345678,man=SEC,ver=10,med=02", "--meter",
               "primary=0,id=87654321"});
  auto client = open(tcpURI(sim));
  const Context ctx = within(5s);
  // Both meters sit at primary address 0, so the first can be singled out only by its secondary
  // address.
  auto acked = client->SelectDevice(ctx, ParseSecondary("12345678.SEC.10.02").value());
  // The outer check is for an error, the inner one for the acknowledgement itself.
  ASSERT_TRUE(acked && *acked);
  // Takes no old address: it goes to the meter selected just before, so the selection must come
  // first.
  ASSERT_TRUE(client->SetPrimaryAddress(ctx, 9));
  // The manufacturer differs from the meter's SEC, so nobody answers and the call must return an
  // error.
  EXPECT_FALSE(client->SelectDevice(within(300ms), ParseSecondary("12345678.ABC.10.02").value()));
  ASSERT_TRUE(client->SetPrimaryAddressAt(ctx, 0, 8));  // the other meter, still at 0
  const std::vector<proto::ReadSpec> specs = {{.Kind = "mbus", .Addr = 9},
                                              {.Kind = "mbus", .Addr = 8}};
  auto values = client->Read(ctx, specs);
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(ids(*values), (std::vector<std::string>{"12345678", "87654321"}));
}

// Throws if the entry is missing or is not exactly an int, which fails the test.
int dataLength(const proto::DiagnosticResult& r) {
  return std::any_cast<int>(r.Details.at("data_length"));
}

TEST(MBusClient, LinkTestAtTheMetersOwnLineSettings) {
  MBusSim sim({"--rtu", "--meter", "primary=4,id=12345678,baud=4800", "--meter",
               "primary=6,id=66666666,nodata"});
  auto client = open(rtuURI(sim));
  // std::any keeps the exact type, so uint8_t is spelled out; a bare 4 would be stored as an int.
  const std::map<std::string, std::any> at4{{"primary", uint8_t{4}}};
  auto [wrongBaud, e1] = client->Diagnose(within(500ms), at4);
  EXPECT_FALSE(wrongBaud.Success);
  EXPECT_EQ(wrongBaud.HandshakeOK, false);

  // The open client is moved to the meter's 4800 baud, and its reader is restarted before the same
  // link test is repeated.
  ASSERT_TRUE(client->ReconfigureSerial(4800, 8, platform::Parity::Even, platform::StopBits::One));
  ASSERT_TRUE(client->RestartPipeReader());
  auto [ok, e2] = client->Diagnose(within(1s), at4);
  EXPECT_TRUE(ok.Success);
  EXPECT_GT(dataLength(ok), 0);

  // Meter 6 is configured without a baud rate and must acknowledge at the 4800 now in force. It
  // sends no data, so the handshake succeeds while the result still carries a deadline error.
  auto [partial, e3] = client->Diagnose(within(500ms), {{"primary", uint8_t{6}}});
  EXPECT_EQ(partial.HandshakeOK, true);
  EXPECT_EQ(partial.DataReceived, false);
  EXPECT_EQ(dataLength(partial), 0);
  ASSERT_TRUE(partial.Error) << "the data request's failure is the result's error";
  EXPECT_TRUE(partial.Error->is(errDeadlineExceeded)) << partial.Error->message();
}

}  // namespace
}  // namespace korvane::mbus
