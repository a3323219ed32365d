// korvane-sim bacnet's change-of-value subscriptions, driven as a process
// with a plain UDP socket and hand-written datagrams: what it answers a
// SubscribeCOV, which subscribers hear of a change, its faults, and its
// notifications as Wireshark's dissector reads them.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integration/bacnet_sim.hpp"
#include "integration/support/tshark.hpp"
#include "platform/udp.hpp"
#include "unit/proto/bacnet/hex.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using bacnet::test::hex;
using Bytes = std::vector<uint8_t>;

// Object identifiers as they go on the wire.
constexpr uint32_t objectID(uint32_t type, uint32_t instance) {
  // The object type takes the top 10 bits and the instance the low 22, so (2, 1) gives 0x00800001.
  // Nothing is masked: an instance of 2^22 or more would run into the type.
  return type << 22 | instance;
}
constexpr uint32_t av1 = objectID(2, 1), av2 = objectID(2, 2), dev1 = objectID(8, 1);

// The NPDUs: to the device itself, expecting a reply, and to MAC 2 on network 5 behind it.
constexpr std::string_view direct = "01 04", routed = "01 24 00 05 01 02 ff";
// Their answers' NPDUs: none, and the source network 5, MAC 2.
constexpr std::string_view fromDevice = "01 00", fromRouted = "01 08 00 05 01 02";

// A BVLC Original-Unicast-NPDU around the NPDU and APDU in hex.
Bytes datagram(std::string_view npdu, const std::string& apdu) {
  // The two zero bytes hold the place of the BVLC length, which is known only once the hex is
  // converted. It is big-endian and counts the whole datagram, its own four header bytes included:
  // a Simple-ACK from the device itself is 9 bytes, so 00 09.
  Bytes d = hex(fmt::format("81 0a 00 00 {} {}", npdu, apdu));
  d[2] = static_cast<uint8_t>(d.size() >> 8);
  d[3] = static_cast<uint8_t>(d.size());
  return d;
}

// SubscribeCOV: [0] process, [1] object, then [2] and [3] as `rest` holds.
Bytes subscribe(uint8_t invoke, uint8_t process, uint32_t object, std::string_view rest,
                std::string_view npdu = direct) {
  // With the two-byte `direct` NPDU the invoke ID lands at offset 8 and the service choice at 9;
  // tests read them back from there. The longer `routed` NPDU shifts both.
  return datagram(
      npdu, fmt::format("00 05 {:02x} 05 09 {:02x} 1c {:08x} {}", invoke, process, object, rest));
}
// issueConfirmedNotifications FALSE, and a lifetime of up to 255 seconds.
std::string forSeconds(uint8_t lifetime) {
  // 29 and 39 are context tags 2 and 3, each with one byte of content: 60 gives "29 00 39 3c". A
  // lifetime of 0 asks for a subscription without end, whose notifications report 0 seconds
  // remaining.
  return fmt::format("29 00 39 {:02x}", lifetime);
}
// A SubscribeCOV that leaves out both [2] and [3] is a cancellation, so an empty `rest` is all it
// takes.
constexpr std::string_view cancellation = "";

// WriteProperty of property `property` with the application-tagged `value`, at `priority`.
Bytes write(uint8_t invoke, uint32_t object, uint8_t property, const std::string& value,
            std::optional<uint8_t> priority = std::nullopt, std::string_view npdu = direct) {
  // The value goes between the opening and closing tags 3e and 3f. The property has a single byte
  // here, so only identifiers up to 255 fit.
  std::string apdu =
      fmt::format("00 05 {:02x} 0f 0c {:08x} 19 {:02x} 3e {} 3f", invoke, object, property, value);
  // The priority is optional parameter [4]; without it, BACnet takes a write to a commandable
  // property as one at 16, the lowest.
  if (priority) apdu += fmt::format(" 49 {:02x}", *priority);
  return datagram(npdu, apdu);
}
// Application tag 4 with four bytes, the IEEE 754 bits most significant first: 1.5 becomes "44
// 3fc00000". Formatting the bits as a number keeps the result independent of the host's byte
// order.
std::string real(float v) {
  return fmt::format("44 {:08x}", std::bit_cast<uint32_t>(v));
}
// A BOOLEAN with an application tag carries its value in the tag's length bits, so 11 and 10 are
// complete values with no byte after them.
constexpr std::string_view null = "00", yes = "11", no = "10";
constexpr uint8_t presentValue = 85, outOfService = 81, relinquishDefault = 104, objectName = 77;

// ReadProperty of av1's object-name.
Bytes readName(uint8_t invoke) {
  // 4d is 77, the object-name. Reading it changes no value, so the request cannot itself set off a
  // notification.
  return datagram(direct, fmt::format("00 05 {:02x} 0c 0c {:08x} 19 4d", invoke, av1));
}

Bytes simpleAck(uint8_t invoke, uint8_t service, std::string_view npdu = fromDevice) {
  return datagram(npdu, fmt::format("20 {:02x} {:02x}", invoke, service));
}

// The UnconfirmedCOVNotification the device must send: present-value a
// REAL, status-flags with the out-of-service bit `outOfService`.
struct Notification {
  // The defaults describe device 1's av1 under a subscription without end, so a test names only
  // what differs. Designated initializers must follow the order of these fields: moving one breaks
  // the tests that build a Notification.
  uint8_t process = 0;
  uint32_t device = 1;
  uint32_t object = av1;
  uint8_t timeRemaining = 0;
  float presentValue = 0;
  bool outOfService = false;
  std::string_view npdu = fromDevice;

  Bytes bytes() const {
    // List [4] holds two values: property 55 hex (85, present-value) and 6f (111, status-flags).
    // The flags are a bit string with 4 unused bits, so the four flags sit in the high half of the
    // last byte, and out-of-service, the fourth, is 0x10.
    return datagram(
        npdu, fmt::format("10 02 09 {:02x} 1c {:08x} 2c {:08x} 39 {:02x} 4e 09 55 2e {} "
                          "2f 09 6f 2e 82 04 {:02x} 2f 4f",
                          process, objectID(8, device), object, timeRemaining, real(presentValue),
                          outOfService ? 0x10 : 0));
  }
};

// The present value in a notification of an analog object.
std::optional<float> presentValueIn(const Bytes& d) {
  // Property 85 with its tag, the opening tag of the value, then the tag of a REAL. Including the
  // last one means a present value of another type is not found.
  const uint8_t marker[] = {0x09, 0x55, 0x2e, 0x44};
  const auto at = std::search(d.begin(), d.end(), std::begin(marker), std::end(marker));
  // When the marker is missing, the search returns the end and the distance is 0; the same test
  // catches a datagram cut off inside the four value bytes, which the loop below would otherwise
  // read past.
  if (d.end() - at < 8) return std::nullopt;
  uint32_t bits = 0;
  for (auto b = at + 4; b != at + 8; ++b) bits = bits << 8 | *b;
  return std::bit_cast<float>(bits);
}

struct Received {
  Bytes data;
  uint16_t fromPort = 0;
};

// A client of the simulator on a port of its own.
class Peer {
 public:
  // Only the port is taken from the simulator's "host:port" address; datagrams go to 127.0.0.1.
  // Each Peer binds its own socket, and that port is what makes it a separate subscriber.
  explicit Peer(const test::BACnetSim& sim)
      : sock_(platform::UdpSocket::bind().value()),
        sim_{{127, 0, 0, 1},
             static_cast<uint16_t>(std::stoi(sim.address.substr(sim.address.find(':') + 1)))} {}

  uint16_t port() const { return sock_.port(); }
  uint16_t simPort() const { return sim_.port; }

  // A failed ASSERT here returns from send() only, not from the test that called it; the test goes
  // on and then fails on the answer that does not come.
  void send(const Bytes& d) {
    ASSERT_TRUE(sock_.sendTo(Context::background(), sim_, d).has_value());
  }
  // Any failed receive counts as nothing received, not just a timeout. The buffer is cut to the
  // datagram's size, as tests compare whole byte vectors.
  std::optional<Received> receive(std::chrono::milliseconds within = 5s) {
    Bytes buf(1500);
    auto got = sock_.receiveFrom(Context::background().withTimeout(within), buf);
    if (!got) return std::nullopt;
    buf.resize(got->size);
    return Received{std::move(buf), got->from.port};
  }
  // The next datagram, empty when none came.
  Bytes next() {
    auto r = receive();
    return r ? r->data : Bytes{};
  }
  // Nothing else is on its way: the answer to a ReadProperty is the next
  // datagram, and the device answers in the order things happen.
  void expectNothingMore() {
    // Invoke ID 0xc8 (200) is used by no other request in these tests, so an answer carrying it
    // belongs to this read. The check covers only what is sent to this peer's own port.
    send(readName(0xc8));
    const Bytes d = next();
    // Stops before the bytes below are indexed, as next() gives an empty vector on a timeout.
    // After the four BVLC bytes and the two of the NPDU, byte 6 is the PDU type, 0x30 for a
    // Complex-ACK, where a notification would have 0x10; byte 7 is the invoke ID.
    ASSERT_GE(d.size(), 8u);
    EXPECT_EQ(d[6], 0x30) << "not the ReadProperty's answer: "
                          << fmt::format("{:02x}", fmt::join(d, " "));
    EXPECT_EQ(d[7], 0xc8);
  }

 private:
  platform::UdpSocket sock_;
  platform::Ipv4Addr sim_;
};

TEST(SimBACnetCOV, SubscriptionBringsTheValuesAtOnceAndAtEveryChange) {
  test::BACnetSim sim({"--objects", "2", "--log"});
  Peer peer(sim);
  // Confirmed notifications asked for, no lifetime: for good, served unconfirmed.
  peer.send(subscribe(1, 7, av1, "29 01"));
  EXPECT_EQ(peer.next(), simpleAck(1, 5));
  // The running expectation: later steps alter only the fields that change, so the rest carries
  // over from one notification to the next.
  Notification n{.process = 7, .presentValue = 1.5f};
  EXPECT_EQ(peer.next(), n.bytes());

  struct Change {
    const char* name;
    Bytes write;
    std::optional<float> notified;  // nullopt: the effective value stays
    bool outOfService = false;
  };
  uint8_t invoke = 2;
  // Braced initializers are evaluated left to right, so the rows below get the invoke IDs 2 to 9
  // in order.
  const auto next = [&] { return invoke++; };
  // The rows build on each other and must stay in order. 21.5 at priority 8 hides both 30.0 at 16
  // and the default of 5.0; relinquishing 8 uncovers 30.0, and relinquishing 16 then uncovers 5.0.
  // Only a change of the effective value or of the flags is notified.
  const Change changes[] = {
      {"a command at 8", write(next(), av1, presentValue, real(21.5f), 8), 21.5f},
      {"a command below it", write(next(), av1, presentValue, real(30.0f), 16), std::nullopt},
      {"a new relinquish default", write(next(), av1, relinquishDefault, real(5.0f)), std::nullopt},
      {"relinquish 8", write(next(), av1, presentValue, std::string(null), 8), 30.0f},
      {"out of service", write(next(), av1, outOfService, std::string(yes)), 30.0f, true},
      {"relinquish 16", write(next(), av1, presentValue, std::string(null), 16), 5.0f, true},
      {"a name", write(next(), av1, objectName, "74 00 61 76 31"), std::nullopt},
      {"another object", write(next(), av2, presentValue, real(3.0f)), std::nullopt},
  };
  // Starts at 1 for the notification that came with the subscription.
  int notifications = 1;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    peer.send(c.write);
    EXPECT_EQ(peer.next(), simpleAck(c.write[8], 15));
    if (c.notified) {
      n.presentValue = *c.notified;
      n.outOfService = c.outOfService;
      EXPECT_EQ(peer.next(), n.bytes());
      notifications++;
    } else {
      peer.expectNothingMore();
    }
  }

  // Subscribing again renews, with the values at once; then a cancellation ends it.
  peer.send(subscribe(20, 7, av1, forSeconds(60)));
  EXPECT_EQ(peer.next(), simpleAck(20, 5));
  // The renewal reports the state the table left behind, 5.0 and out of service, which `n` still
  // holds; only the remaining time is new.
  n.timeRemaining = 60;
  EXPECT_EQ(peer.next(), n.bytes());
  peer.send(subscribe(21, 7, av1, cancellation));
  EXPECT_EQ(peer.next(), simpleAck(21, 5));
  // Ending out-of-service changes the flags, so a subscription still alive would be notified of
  // it.
  peer.send(write(22, av1, outOfService, std::string(no)));
  EXPECT_EQ(peer.next(), simpleAck(22, 15));
  peer.expectNothingMore();

  std::vector<std::string> subscribes;
  int logged = 0;
  for (const test::SimRequest& r : sim.requests()) {
    if (r.kind == "subscribe-cov") {
      subscribes.push_back(fmt::format("invoke={} object={} process={} lifetime={} reply={}",
                                       r.invoke(), r.fields.at("object"), r.fields.at("process"),
                                       r.fields.at("lifetime"), r.reply()));
    } else if (r.kind == "cov-notification") {
      logged++;
      EXPECT_EQ(r.fields.at("object"), "av1");
      EXPECT_EQ(r.fields.at("process"), "7");
      EXPECT_EQ(r.fields.at("to"), fmt::format("127.0.0.1:{}", peer.port()));
    }
  }
  EXPECT_EQ(subscribes, (std::vector<std::string>{
                            "invoke=1 object=av1 process=7 lifetime=0 reply=ack",
                            "invoke=20 object=av1 process=7 lifetime=60 reply=ack",
                            "invoke=21 object=av1 process=7 lifetime=none reply=ack",
                        }));
  // One more for the renewal's notification: 1 at the start, 4 from the table and this one make 6.
  EXPECT_EQ(logged, notifications + 1);
}

TEST(SimBACnetCOV, CancelledAndLapsedSubscriptionsHearNothing) {
  test::BACnetSim sim({"--objects", "1"});
  Peer live(sim), cancelled(sim), lapsing(sim);
  // Subscribes and takes both the acknowledgement and the first notification off the socket, so
  // that whatever a peer receives later was caused by a later step.
  const auto subscribed = [](Peer& peer, uint8_t process, std::string_view rest,
                             uint8_t timeRemaining) {
    peer.send(subscribe(1, process, av1, rest));
    EXPECT_EQ(peer.next(), simpleAck(1, 5));
    EXPECT_EQ(
        peer.next(),
        (Notification{.process = process, .timeRemaining = timeRemaining, .presentValue = 1.5f}
             .bytes()));
  };
  subscribed(live, 7, forSeconds(0), 0);
  // A subscription is the subscriber's process's: the live one stays.
  subscribed(live, 8, forSeconds(0), 0);
  subscribed(cancelled, 7, forSeconds(0), 0);
  subscribed(lapsing, 7, forSeconds(1), 1);
  // `live` cancels process 8 and keeps 7, while `cancelled` gives up its process 7: the same
  // process number at another port is another subscription.
  for (auto [peer, process] : {std::pair{&live, 8}, std::pair{&cancelled, 7}}) {
    peer->send(subscribe(2, static_cast<uint8_t>(process), av1, cancellation));
    EXPECT_EQ(peer->next(), simpleAck(2, 5));
  }
  // A cancellation of nothing is taken too.
  cancelled.send(subscribe(3, 9, av2, cancellation));
  EXPECT_EQ(cancelled.next(), simpleAck(3, 5));
  // The lapsing subscription ends after its second.
  EXPECT_FALSE(lapsing.receive(1200ms));

  // One write tests all three peers: `live` hears of it once, for process 7, and the others not at
  // all.
  live.send(write(4, av1, presentValue, real(21.5f), 8));
  EXPECT_EQ(live.next(), simpleAck(4, 15));
  EXPECT_EQ(live.next(), (Notification{.process = 7, .presentValue = 21.5f}.bytes()));
  for (Peer* peer : {&live, &cancelled, &lapsing}) peer->expectNothingMore();
}

TEST(SimBACnetCOV, RefusedSubscriptionsAreErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    uint32_t object;
    // Two enumerated values, each behind a 91 tag: "91 01 91 1f" is class 1, code 31.
    std::string_view error;  // class and code
  };
  const Case cases[] = {
      {"an unknown object", {}, objectID(2, 99), "91 01 91 1f"},
      {"another device", {}, objectID(8, 7), "91 01 91 1f"},
      {"the device object", {}, dev1, "91 01 91 2d"},
      {"an object refused by name", {"--no-cov", "av2"}, av2, "91 05 91 2b"},
      {"every object refused", {"--no-cov", "*"}, av1, "91 05 91 2b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusals are set by command-line options, so each case starts a simulator of its own.
    std::vector<std::string> options{"--objects", "2"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    test::BACnetSim sim(options);
    Peer peer(sim);
    peer.send(subscribe(1, 7, c.object, forSeconds(60)));
    // An Error PDU (50) that repeats invoke ID 1 and service 5. The check after it makes sure that
    // a refused subscriber gets no first notification either.
    EXPECT_EQ(peer.next(), datagram(fromDevice, fmt::format("50 01 05 {}", c.error)));
    peer.expectNothingMore();
  }
  // An object that --no-cov does not name is subscribed to.
  test::BACnetSim sim({"--objects", "2", "--no-cov", "av2"});
  Peer peer(sim);
  peer.send(subscribe(1, 7, av1, forSeconds(0)));
  EXPECT_EQ(peer.next(), simpleAck(1, 5));
  EXPECT_EQ(peer.next(), (Notification{.process = 7, .presentValue = 1.5f}.bytes()));
}

TEST(SimBACnetCOV, RoutedDevicesNotifyWithTheirSourceAndInstance) {
  test::BACnetSim sim({"--objects", "1", "--device", "10", "--routed", "2"});
  Peer behind(sim), router(sim);
  // Both peers use the same invoke ID, process and object; only the destination in the NPDU tells
  // the two devices apart. The router is instance 10, and MAC 2 behind it reports as 12.
  behind.send(subscribe(1, 7, av1, forSeconds(0), routed));
  EXPECT_EQ(behind.next(), simpleAck(1, 5, fromRouted));
  Notification n{.process = 7, .device = 12, .presentValue = 1.5f, .npdu = fromRouted};
  EXPECT_EQ(behind.next(), n.bytes());
  router.send(subscribe(1, 7, av1, forSeconds(0)));
  EXPECT_EQ(router.next(), simpleAck(1, 5));
  EXPECT_EQ(router.next(),
            (Notification{.process = 7, .device = 10, .presentValue = 1.5f}.bytes()));

  // Each device's objects are its own.
  behind.send(write(2, av1, presentValue, real(4.0f), 8, routed));
  EXPECT_EQ(behind.next(), simpleAck(2, 15, fromRouted));
  n.presentValue = 4.0f;
  EXPECT_EQ(behind.next(), n.bytes());
  router.expectNothingMore();
}

TEST(SimBACnetCOV, StrayNotificationsComeWithEveryOne) {
  test::BACnetSim sim({"--objects", "1", "--cov-stray"});
  Peer peer(sim);
  // After the subscription's Simple-ACK, and after a write's.
  for (auto [request, value] : {std::pair{subscribe(1, 7, av1, forSeconds(0)), 1.5f},
                                std::pair{write(1, av1, presentValue, real(2.0f)), 2.0f}}) {
    peer.send(request);
    EXPECT_EQ(peer.next(), simpleAck(1, request[9]));
    const Notification right{.process = 7, .presentValue = value};
    // Each stray is the right notification with one thing wrong: the object, the process, or the
    // sending port. The last also carries 999.0, so that it can be told from the right one by its
    // value.
    Notification otherObject = right, otherProcess = right, otherPort = right;
    otherObject.object = objectID(2, 1001);
    otherProcess.process = 8;
    otherPort.presentValue = 999.0f;
    std::vector<std::pair<Bytes, bool>> got;  // the datagram, and whether from the device's port
    for (int i = 0; i < 4; i++) {
      auto r = peer.receive();
      ASSERT_TRUE(r) << "datagram " << i;
      got.emplace_back(r->data, r->fromPort == peer.simPort());
    }
    // The four may arrive in any order, so both lists are sorted before they are compared.
    std::sort(got.begin(), got.end());
    std::vector<std::pair<Bytes, bool>> want{{otherObject.bytes(), true},
                                             {otherProcess.bytes(), true},
                                             {otherPort.bytes(), false},
                                             {right.bytes(), true}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    peer.expectNothingMore();
  }
}

TEST(SimBACnetCOV, DriftRaisesAnalogValuesByOneUntilTheDeviceFallsSilent) {
  test::BACnetSim sim({"--objects", "1", "--cov-drift", "20", "--silent-after", "1"});
  Peer peer(sim);
  peer.send(subscribe(1, 7, av1, forSeconds(0)));
  EXPECT_EQ(peer.next(), simpleAck(1, 5));
  // The first notification may already hold a drifted value, so the test relies on the step
  // between two in a row and on the fraction: 1.5, 2.5 and 3.5 all leave exactly 0.5.
  const auto first = presentValueIn(peer.next());
  const auto second = presentValueIn(peer.next());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second, *first + 1.0f);
  // It started at the object's value, 1.5.
  EXPECT_EQ(*first - std::trunc(*first), 0.5f);

  // The second request goes unanswered: the device is gone, and its
  // notifications with it, but for those already on their way.
  peer.send(readName(2));
  // The loop ends at the first 300 ms without a datagram. Up to four late ones are accepted; a
  // fifth fails the test, which also keeps the loop from running forever.
  int late = 0;
  while (peer.receive(300ms)) ASSERT_LT(++late, 5) << "notifications go on";
}

TEST(SimBACnetCOV, DissectorReadsTheRequestAndTheNotifications) {
  if (!test::haveTshark()) GTEST_SKIP() << "tshark is not installed";
  test::BACnetSim sim({"--objects", "1", "--routed", "1"});
  Peer peer(sim);
  const Bytes request = subscribe(1, 7, av1, forSeconds(60));
  peer.send(request);
  EXPECT_EQ(peer.next(), simpleAck(1, 5));
  const Bytes notification = peer.next();
  // This NPDU addresses MAC 1 on network 5, the only routed device here.
  peer.send(subscribe(2, 9, av1, forSeconds(0), "01 24 00 05 01 01 ff"));
  // The acknowledgement and the first notification are dropped, so that the one captured below is
  // that of the out-of-service write.
  peer.next();
  peer.next();
  peer.send(write(3, av1, outOfService, std::string(yes), std::nullopt, "01 24 00 05 01 01 ff"));
  peer.next();
  const Bytes routedNotification = peer.next();

  const test::Capture capture({request, notification, routedNotification});
  const std::vector<std::string> names{"bacapp.type",
                                       "bacapp.confirmed_service",
                                       "bacapp.unconfirmed_service",
                                       "bacapp.processId",
                                       "bacapp.objectType",
                                       "bacapp.instance_number",
                                       "bacapp.property_identifier",
                                       "bacapp.present_value.real",
                                       "bacnet.snet"};
  // One row per captured datagram. A field that occurs more than once is joined by commas: "8,2"
  // is the type of the device and then of the monitored object, and "2,1" their instances, the
  // routed device being instance 2. Only the routed notification has a source network.
  const std::vector<std::vector<std::string>> want{
      {"0", "5", "", "", "2", "1", "", "", ""},
      {"1", "", "2", "7", "8,2", "1,1", "85,111", "1.5", ""},
      {"1", "", "2", "9", "8,2", "2,1", "85,111", "1.5", "5"},
  };
  EXPECT_EQ(capture.fields(names), want);
  const std::vector<std::string> details[] = {
      {"Service Choice: subscribeCOV (5)", "subscriber Process Id: (Unsigned) 7",
       "issue Confirmed Notifications: FALSE", "life time (hh.mm.ss): 0.01.00"},
      {"unconfirmedCOVNotification (2)", "Time remaining:  (hh.mm.ss): 0.01.00",
       "out-of-service = FALSE"},
      {"unconfirmedCOVNotification (2)", "Time remaining:  (hh.mm.ss): 0.00.00",
       "out-of-service = TRUE"},
  };
  const std::vector<std::string> frames = capture.details();
  // The loop indexes `details` by frame, so a different number of frames has to stop the test
  // here.
  ASSERT_EQ(frames.size(), std::size(details));
  for (size_t i = 0; i < frames.size(); i++) {
    EXPECT_EQ(frames[i].find("Malformed"), std::string::npos) << frames[i];
    for (const std::string& line : details[i]) {
      EXPECT_NE(frames[i].find(line), std::string::npos) << line << " in " << frames[i];
    }
  }
}

}  // namespace
}  // namespace korvane
