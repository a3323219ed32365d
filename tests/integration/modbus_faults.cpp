// The Modbus client against korvane-sim's injected faults: every reply
// check produces its message, silent and vanished devices end within their
// deadline, and the single-write fallbacks happen once and only for
// Illegal Function.

#include <gtest/gtest.h>

#include <thread>

#include "integration/modbus_server.hpp"
#include "platform/fd.hpp"
#include "proto/addr.hpp"
#include "proto/modbus/client.hpp"

namespace korvane::modbus {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Throws instead of asserting, because gtest's fatal assertions cannot be used in a function that
// returns a value. A mistyped address then fails the test with the parser's own message.
proto::ReadSpec parse(std::string_view address) {
  auto spec = addr::ParseReadSpec(address);
  if (!spec) throw std::runtime_error(spec.error().message());
  return *spec;
}

// A simulator with `args`, and a client open on it over `network`.
struct Rig {
  // Waits for two listening lines, so the simulator has announced both its TCP address and its pty
  // before either is used, whichever network is chosen. A failed Open throws, so every test that
  // gets a Rig has an open client.
  Rig(const std::string& network, std::vector<std::string> args, std::string_view query = "")
      : sim(KORVANE_SIM, withDevice(std::move(args)), 2) {
    const std::string uri =
        network == "tcp" ? "modbus+tcp://" + sim.tcpAddress : "modbus+rtu://" + sim.rtuPath;
    auto r = client.Open(ctx, query.empty() ? uri : uri + "?" + std::string(query));
    if (!r) throw std::runtime_error(r.error().message());
  }
  // Puts the simulator's device name first. ModbusServer then puts the program before it, giving
  // the order: program, "modbus", options.
  static std::vector<std::string> withDevice(std::vector<std::string> args) {
    args.insert(args.begin(), "modbus");
    return args;
  }

  // Sends one address as a list of one, which is why callers look at front() of the result.
  Result<std::vector<proto::Value>> read(std::string_view address) {
    return client.Read(ctx, std::vector{parse(address)});
  }
  Result<> write(std::string_view address, std::string_view value) {
    return client.Write(ctx, parse(address), value);
  }

  // The members are built in this order and destroyed in reverse, so the simulator is running
  // before the client opens and outlives it.
  test::ModbusServer sim;
  // One 30 s deadline covers opening and all requests of the Rig together. The limit for a single
  // answer comes from "timeout=" in the URI's query.
  Context ctx = Context::background().withTimeout(30s);
  Client client;
};

TEST(ModbusFaults, EveryReplyCheckNamesWhatWasWrong) {
  const struct {
    std::string network, fault, message;
  } cases[] = {
      {"tcp", "protocol-id", "invalid protocol id"},
      {"tcp", "wrong-unit", "unexpected unit id in response: 2 (want 1)"},
      {"tcp", "short-data", "short data"},
      {"rtu", "wrong-unit", "unexpected unit id: 2"},
      {"rtu", "bad-crc", "bad crc"},
      // The byte count promises a byte that never comes.
      {"rtu", "short-data", "serial read data: context deadline exceeded"},
      {"rtu", "silence",
       "no answer from unit 1 at PATH within 300ms (check the unit id, the wiring "
       "and the line settings; korvane scan finds the units)"},
      {"tcp", "silence",
       "no answer from unit 1 at ADDRESS within 300ms (check the unit id, the "
       "wiring and the line settings; korvane scan finds the units)"},
  };
  for (const auto& c : cases) {
    // A new simulator and client for each case keep a connection upset by one fault from affecting
    // the next.
    Rig rig(c.network, {"--holding", "0=0x41A4,1=0", "--fault", c.fault}, "timeout=300ms");
    auto r = rig.read("holding/0@f32be");
    ASSERT_FALSE(r) << c.network << " " << c.fault;
    std::string want = c.message;
    // The pty path and the TCP address are known only once the simulator runs, so the table holds
    // the words PATH and ADDRESS, filled in here.
    if (const size_t at = want.find("PATH"); at != std::string::npos) {
      want.replace(at, 4, rig.sim.rtuPath);
    }
    if (const size_t at = want.find("ADDRESS"); at != std::string::npos) {
      want.replace(at, 7, rig.sim.tcpAddress);
    }
    EXPECT_EQ(r.error().message(), want) << c.network << " " << c.fault;
  }

  // Only the beginning is compared, since the transaction ids follow it in the message.
  Rig tids("tcp", {"--fault", "wrong-tid"});
  auto r = tids.read("holding/0");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("transaction id mismatch: sent "))
      << r.error().message();

  // The table above checks the text of this failure; here its kind is checked, which is what
  // calling code can branch on.
  Rig silent("tcp", {"--fault", "silence"}, "timeout=300ms");
  r = silent.read("holding/0");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(platform::errIOTimeout)) << r.error().message();
}

TEST(ModbusFaults, ExceptionRepliesCarryTheirCodes) {
  for (std::string network : {"tcp", "rtu"}) {
    // Each option pairs a function code with the exception code to answer: reads of input
    // registers (4) get 6, multiple register writes (16) get 4. The f32be write below fills two
    // registers, so it goes out as function 16.
    Rig rig(network, {"--exception", "4=6", "--exception", "16=4"});
    auto r = rig.read("input/3");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "modbus exception (FC04): code 6 (Server Device Busy)");
    auto w = rig.write("holding/0@f32be", "1");
    ASSERT_FALSE(w);
    // This must stop the test when the error is of another type, because the next line
    // dereferences the pointer.
    ASSERT_NE(w.error().as<ExceptionError>(), nullptr);
    EXPECT_EQ(w.error().as<ExceptionError>()->Code, 4);
  }
}

TEST(ModbusFaults, SingleWritesFallBackOnceAndOnlyOnIllegalFunction) {
  for (std::string network : {"tcp", "rtu"}) {
    // Code 1 for the single writes: the same value goes out as a multiple write.
    Rig fallback(network, {"--exception", "5=1", "--exception", "6=1"});
    ASSERT_TRUE(fallback.write("coil/3", "on"));
    ASSERT_TRUE(fallback.write("holding/7", "0x1234"));
    // Bits are packed from the lowest up, so coil 3 alone among coils 0 to 3 gives 0x08.
    EXPECT_EQ(fallback.read("coil/0:4")->front().Bytes, Bytes{0x08});
    EXPECT_EQ(fallback.read("holding/7")->front().Bytes, (Bytes{0x12, 0x34}));

    // The multiple write refuses too: its answer is the result, with no further try.
    Rig both(network, {"--exception", "5=1", "--exception", "15=1", "--exception", "6=1",
                       "--exception", "16=1"});
    // The error names function 0F (15), not 05, which shows that the fallback was sent and that
    // its refusal is the one returned. The register write below shows the same with 10 (16) in
    // place of 06.
    auto w = both.write("coil/3", "on");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "modbus exception (FC0F): code 1 (Illegal Function)");
    w = both.write("holding/7", "1");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "modbus exception (FC10): code 1 (Illegal Function)");

    // Another code is the answer as it stands: nothing was written.
    Rig other(network, {"--exception", "5=2", "--exception", "6=3"});
    w = other.write("coil/3", "on");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "modbus exception (FC05): code 2 (Illegal Data Address)");
    w = other.write("holding/7", "1");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "modbus exception (FC06): code 3 (Illegal Data Value)");
    // Multiple writes are not refused on this Rig, so a wrongly sent fallback would have succeeded
    // and would show up here as a changed value.
    EXPECT_EQ(other.read("coil/3")->front().Bytes, Bytes{0x00});
    EXPECT_EQ(other.read("holding/7")->front().Bytes, (Bytes{0, 0}));
  }
}

TEST(ModbusFaults, ALateAnswerIsNeverTakenForTheNextOne) {
  for (std::string network : {"tcp", "rtu"}) {
    // Only the first answer is delayed. It comes about 300 ms after its read has given up, and the
    // two registers hold different values, so taking it for the second answer would give 1 instead
    // of 2.
    Rig rig(network, {"--holding", "0=1,1=2", "--delay", "400ms", "--fault-count", "1"},
            "timeout=100ms");
    ASSERT_FALSE(rig.read("holding/0"));
    std::this_thread::sleep_for(600ms);  // the late answer is on the line now
    auto r = rig.read("holding/1");
    ASSERT_TRUE(r) << network << ": " << r.error().message();
    EXPECT_EQ(r->front().Bytes, (Bytes{0, 2})) << network;
  }
}

// Asked again at once: the RTU line is given the rest of a second timeout
// to carry the late answer, which is dropped; TCP tells it by its id.
TEST(ModbusFaults, ALateAnswerWithinTwiceTheTimeoutIsDroppedBeforeTheNextRequest) {
  for (std::string network : {"tcp", "rtu"}) {
    // The first read gives up at 100 ms and its answer comes at 170 ms, inside the 200 ms that two
    // timeouts span. With a delay beyond 200 ms the RTU case would no longer test this wait.
    Rig rig(network, {"--holding", "0=1,1=2", "--delay", "170ms", "--fault-count", "1"},
            "timeout=100ms");
    ASSERT_FALSE(rig.read("holding/0"));
    auto r = rig.read("holding/1");
    ASSERT_TRUE(r) << network << ": " << r.error().message();
    EXPECT_EQ(r->front().Bytes, (Bytes{0, 2})) << network;
  }
}

TEST(ModbusFaults, TCPRecoversFromLateAndCutReplies) {
  // Every answer comes after a late copy of itself carrying the previous id.
  Rig stale("tcp", {"--holding", "0=1,1=2", "--fault", "stale-tid"});
  // All reads share one client, so from the second on, the stale id is one that the client really
  // used before.
  for (std::string_view a : {"holding/0", "holding/1", "holding/0:2"}) {
    auto r = stale.read(a);
    ASSERT_TRUE(r) << a << ": " << r.error().message();
  }
  EXPECT_EQ(stale.read("holding/1")->front().Bytes, (Bytes{0, 2}));

  // The header arrives, the body only after the timeout: the connection is
  // out of step, so the next request goes out on a new one.
  Rig cut(
      "tcp",
      {"--holding", "0=1,1=2", "--fault", "cut-header", "--delay", "500ms", "--fault-count", "1"},
      "timeout=200ms");
  auto r = cut.read("holding/0");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(platform::errIOTimeout)) << r.error().message();
  // Repeated so that the requests following the first one on the new connection are checked too,
  // not just the reconnect itself.
  for (int i = 0; i < 3; i++) {
    r = cut.read("holding/1");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->front().Bytes, (Bytes{0, 2}));
  }

  // After a framing error the next request goes out on a new connection.
  Rig gone("tcp", {"--holding", "0=7", "--fault", "protocol-id", "--fault-count", "1"});
  // The fault is spent on the first reply, so the same address read again must give the true
  // value.
  ASSERT_FALSE(gone.read("holding/0"));
  r = gone.read("holding/0");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->front().Bytes, (Bytes{0, 7}));
}

TEST(ModbusFaults, RepliesWithMoreOrFewerValuesThanAskedAreRefused) {
  const struct {
    // Registers take two bytes each, so holding/0:2 expects 4. Coils and discrete inputs take one
    // bit each, rounded up to whole bytes: 9 coils need 2 bytes, 3 inputs need 1.
    std::string fault, address, message;
  } cases[] = {
      {"fewer-values", "holding/0:2", "byte count 2, expected 4"},
      {"more-values", "holding/0:2", "byte count 6, expected 4"},
      {"more-values", "input/0@u16", "byte count 4, expected 2"},
      {"fewer-values", "coil/0:9", "byte count 1, expected 2"},
      {"more-values", "discrete/0:3", "byte count 2, expected 1"},
  };
  for (std::string network : {"tcp", "rtu"}) {
    for (const auto& c : cases) {
      Rig rig(network, {"--holding", "0=0x03e8,1=1", "--fault", c.fault});
      auto r = rig.read(c.address);
      ASSERT_FALSE(r) << network << " " << c.fault << " " << c.address;
      EXPECT_EQ(r.error().message(), c.message) << network << " " << c.address;
    }
  }
}

TEST(ModbusFaults, AnEchoingSerialLineReadsAndWritesAsAPlainOne) {
  // An echoing line returns the client's own request ahead of the answer, and the client has to
  // skip it for reads, writes and exceptions alike.
  Rig rig("rtu",
          {"--echo", "--holding", "0=0x41A4,1=0,2=7", "--coils", "1=1", "--exception", "4=2"},
          "timeout=500ms");
  auto r = rig.read("holding/2");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->front().Bytes, (Bytes{0, 7}));
  r = rig.read("holding/0@f32be");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->front().Bytes, (Bytes{0x41, 0xA4, 0, 0}));
  EXPECT_EQ(rig.read("coil/0:3")->front().Bytes, Bytes{0x02});
  // The normal reply to a single write repeats the request byte for byte, so here echo and answer
  // look the same and both must be consumed. If one were left over, it would upset the next
  // exchange.
  ASSERT_TRUE(rig.write("holding/7", "0x1234"));
  ASSERT_TRUE(rig.write("coil/5", "on"));
  // 65537 is 0x00010001, so registers 8 and 9 each get 1. The read below sees them after register
  // 7 as 12 34, 00 01, 00 01.
  ASSERT_TRUE(rig.write("holding/8@u32", "65537"));
  EXPECT_EQ(rig.read("holding/7:3")->front().Bytes, (Bytes{0x12, 0x34, 0, 1, 0, 1}));
  EXPECT_EQ(rig.read("coil/5")->front().Bytes, Bytes{0x01});
  auto ex = rig.read("input/0");
  ASSERT_FALSE(ex);
  EXPECT_EQ(ex.error().message(), "modbus exception (FC04): code 2 (Illegal Data Address)");
}

TEST(ModbusFaults, AVanishedDeviceEndsTheExchangeWithAClearError) {
  for (std::string network : {"tcp", "rtu"}) {
    // The timeout is far longer than the 300 ms before the kill, so a prompt error can only come
    // from the lost connection.
    Rig rig(network, {"--fault", "silence"}, "timeout=10s");
    std::thread unplug([&] {
      std::this_thread::sleep_for(300ms);
      rig.sim.stop(SIGKILL);
    });
    auto r = rig.read("holding/0");
    // Joined before the first assertion that can return, because destroying a thread that is still
    // joinable ends the whole test program.
    unplug.join();
    ASSERT_FALSE(r) << network;
    EXPECT_FALSE(r.error().is(errDeadlineExceeded)) << r.error().message();
    EXPECT_FALSE(r.error().is(platform::errIOTimeout)) << r.error().message();
    // For RTU only the prefix is fixed, and the cause that follows it is left open.
    const std::string_view want =
        network == "tcp" ? "connection closed by the device" : "serial read header: ";
    EXPECT_NE(r.error().message().find(want), std::string::npos) << r.error().message();
  }
}

}  // namespace
}  // namespace korvane::modbus
