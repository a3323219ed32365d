/*
 * Runs the Modbus client against scripted devices on a loopback TCP port and on a pseudo-terminal,
 * and checks values, error texts and behaviour on a bad line. A request goes from the client to a
 * handler that gets the raw frame; memoryDevice answers the bare PDU, and the TCP and RTU wrappers
 * add their own framing around it. The handlers run on the device's thread, so state that a test
 * changes during an exchange needs a lock or an atomic. The fixture's client has to be opened
 * before it can read, and some tests open it again to change the device or its settings.
 */
#include "proto/modbus/client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>

#include "platform/fd.hpp"
#include "proto/modbus/crc.hpp"
#include "unit/proto/modbus/scripted_device.hpp"

namespace korvane::modbus {
namespace {

using namespace std::chrono_literals;
using testing::be16;
using testing::Bytes;

// A count of 0 leaves the number of registers to the format: "u32" then reads two, and no format
// reads one.
proto::ReadSpec spec(std::string kind, uint16_t addr, uint16_t count = 0, std::string format = "") {
  return proto::ReadSpec{std::move(kind), addr, count, std::move(format), "", ""};
}

Bytes rtu(Bytes frame) {
  appendCRC(frame);
  return frame;
}

// Holding register i holds 0x0100 + i; coils alternate 1, 0, 1, ...; register
// 1 answers Illegal Data Address. Takes the PDU, returns the reply PDU.
Bytes memoryDevice(const Bytes& pdu) {
  const uint8_t fc = pdu[0];
  const uint16_t addr = be16(pdu, 1), count = be16(pdu, 3);
  // True when the requested range includes register 1. Address 0 with count 1 passes, since 0 + 1
  // is not above 1, but address 0 with count 2 is refused.
  if (fc == 3 && addr <= 1 && addr + count > 1) return {0x83, 2};
  if (fc == 3) {
    Bytes r{3, static_cast<uint8_t>(2 * count)};
    // The high byte is fixed at 0x01, so the values follow the stated pattern up to register 255.
    for (uint16_t i = 0; i < count; i++) r.insert(r.end(), {0x01, static_cast<uint8_t>(addr + i)});
    return r;
  }
  // 0x55 is 01010101 and coils are packed from the lowest bit, so coil 0 is on. The single data
  // byte is sent whatever was asked and covers at most eight coils.
  if (fc == 1) return {1, 1, 0x55};
  return {static_cast<uint8_t>(fc | 0x80), 1};
}

// The memory device behind an MBAP header; records the transaction ids it saw.
struct TcpMemory {
  // Declared before the device, so it exists before the handler can run and is destroyed after the
  // device.
  std::vector<uint16_t> ids;
  testing::TcpDevice device{[this](const Bytes& adu) {
    ids.push_back(be16(adu, 0));
    const Bytes pdu = memoryDevice(Bytes(adu.begin() + 7, adu.end()));
    // The length field counts the unit id as well as the PDU, hence the + 1: a four-byte PDU gives
    // 5. The transaction id and the unit are copied from the request.
    Bytes reply{adu[0], adu[1], 0, 0, 0, static_cast<uint8_t>(pdu.size() + 1), adu[6]};
    reply.insert(reply.end(), pdu.begin(), pdu.end());
    return reply;
  }};
};

class ModbusClient : public ::testing::Test {
 protected:
  // A fatal failure here leaves just this helper; the calling test carries on.
  void open(const std::string& uri) {
    auto r = client.Open(ctx, uri);
    ASSERT_TRUE(r) << r.error().message();
  }
  Context ctx = Context::background().withTimeout(20s);
  // The list of serial ports is supplied by the test, so the hint for a missing port does not
  // depend on the machine.
  Client client{[] { return std::vector<std::string>{"/dev/ttyUSB0"}; }};
};

TEST_F(ModbusClient, ReadsOverTCPWithConsecutiveTransactionIds) {
  TcpMemory dev;
  open(dev.device.uri("unit=7"));
  // Covers four ways to give count and format. The last reads registers 6 to 9, eight bytes, and
  // Decoded is the first of them, 0x0106.
  const proto::ReadSpec specs[] = {spec("holding", 4, 0, "u32"), spec("holding", 2),
                                   spec("coil", 0, 0, "f32"), spec("holding", 6, 4, "s16")};
  auto values = client.Read(ctx, specs);
  ASSERT_TRUE(values) << values.error().message();
  ASSERT_EQ(values->size(), 4u);
  EXPECT_EQ((*values)[0].Bytes, (Bytes{1, 4, 1, 5}));  // u32 reads two registers
  EXPECT_EQ((*values)[0].Decoded, proto::Decoded(uint64_t{0x01040105}));
  EXPECT_EQ((*values)[1].Bytes, (Bytes{1, 2}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*values)[1].Decoded));
  EXPECT_EQ((*values)[2].Bytes, (Bytes{0x55}));  // a coil is its bit, whatever the format
  EXPECT_EQ((*values)[2].Decoded, proto::Decoded(true));
  EXPECT_EQ((*values)[2].Values, std::vector<proto::Decoded>{true});
  EXPECT_EQ((*values)[3].Bytes.size(), 8u);
  EXPECT_EQ((*values)[3].Decoded, proto::Decoded(int64_t{0x0106}));
  EXPECT_EQ((*values)[3].Spec, specs[3]);
  EXPECT_NE((*values)[3].TS, WallTime{});

  ASSERT_EQ(dev.ids.size(), 4u);
  for (size_t i = 1; i < dev.ids.size(); i++) {
    // The cast keeps the comparison right when the id wraps from 65535 to 0.
    EXPECT_EQ(dev.ids[i], static_cast<uint16_t>(dev.ids[i - 1] + 1));
  }
  EXPECT_TRUE(client.Close());
}

TEST_F(ModbusClient, AnyFailingSpecFailsTheWholeRead) {
  TcpMemory dev;
  open(dev.device.uri());
  // In each mixed case a good spec comes before the failing one, so the test shows that values
  // already read are not returned. A u32 with an explicit count of 1 gets two bytes and fails in
  // decoding, not in the request.
  const struct {
    std::vector<proto::ReadSpec> specs;
    std::string message;
  } cases[] = {
      {{spec("holding", 0), spec("holding", 1), spec("holding", 2)},
       "modbus exception (FC03): code 2 (Illegal Data Address)"},
      {{spec("holding", 0, 0, "ud1")}, "decode holding/0@ud1: unknown format: ud1"},
      {{spec("holding", 2, 0, "u32le"), spec("holding", 4, 1, "u32")},
       "decode holding/4@u32: need 4 bytes"},
      {{spec("holding", 0, 126)}, "invalid count: 126 (max 125)"},
      {{spec("coil", 0), spec("mbus", 5)}, "unsupported kind for read: mbus"},
  };
  for (const auto& c : cases) {
    auto values = client.Read(ctx, c.specs);
    ASSERT_FALSE(values) << c.message;
    EXPECT_EQ(values.error().message(), c.message);
  }
  // The error keeps its type, so callers can recognise a device's exception without parsing the
  // text.
  EXPECT_NE(client.Read(ctx, std::vector{spec("holding", 1)}).error().as<ExceptionError>(),
            nullptr);
}

TEST_F(ModbusClient, RefusesWhatItCannotDoBeforeSending) {
  auto notOpen = client.Read(ctx, std::vector{spec("holding", 0)});
  ASSERT_FALSE(notOpen);
  EXPECT_EQ(notOpen.error().message(), "not open");
  // The client is still closed here, yet the messages are about the arguments: kind, count and
  // value are checked before the connection.
  EXPECT_EQ(client.Write(ctx, spec("input", 0), "1").error().message(),
            "unsupported kind for write: input");
  EXPECT_EQ(client.Write(ctx, spec("coil", 0, 3), "10").error().message(),
            "coil count mismatch: address requests 3 coils, value has 2 bits");
  EXPECT_EQ(client.Write(ctx, spec("holding", 0), "65536").error().message(),
            "value 65536 out of range for u16 (0 to 65535)");
  // A count the values do not fill is refused, never written short.
  EXPECT_EQ(client.Write(ctx, spec("holding", 80, 3, "u16"), "7").error().message(),
            "holding/80:3 takes 3 value(s) of 1 register(s), got 1");
  // Four registers at two per f32 hold two values, so three are too many; the case before has too
  // few.
  EXPECT_EQ(client.Write(ctx, spec("holding", 80, 4, "f32be"), "1,2,3").error().message(),
            "holding/80:4 takes 2 value(s) of 2 register(s), got 3");
  EXPECT_TRUE(client.Close());  // nothing open: nothing to fail

  EXPECT_EQ(client.Open(ctx, "modbus+rtu:///dev/ttyUSB0?unit=256").error().message(),
            "invalid unit \"256\" (must be 0-255)");
}

TEST_F(ModbusClient, ASilentOrVanishedTCPDeviceEndsTheExchange) {
  // Atomic because the handler reads it on the device's thread.
  std::atomic<bool> silent{true};
  testing::TcpDevice dev([&](const Bytes& adu) {
    return silent ? Bytes{} : Bytes{adu[0], adu[1], 0, 0, 0, 3, adu[6], 1, 0};
  });
  open(dev.uri("timeout=100ms"));
  auto r = client.Read(ctx, std::vector{spec("coil", 0)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(platform::errIOTimeout)) << r.error().message();

  // The late answer is never taken for the next request's.
  dev.hangUp = true;
  r = client.Read(ctx, std::vector{spec("coil", 0)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(platform::errEOF)) << r.error().message();
  EXPECT_TRUE(r.error().message().find("connection closed by the device") != std::string::npos)
      << r.error().message();

  // A cancelled context ends the wait with its own error.
  testing::TcpDevice quiet([](const Bytes&) { return Bytes{}; });
  // The timeout is far longer than the 50 ms before the cancellation, so it cannot be what ends
  // the wait.
  open(quiet.uri("timeout=10s"));
  auto [cctx, cancel] = ctx.withCancel();
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  r = client.Read(cctx, std::vector{spec("coil", 0)});
  // Joined before the assertions: a fatal one returns from the test, and destroying a thread that
  // is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errCanceled)) << r.error().message();
}

TEST_F(ModbusClient, OpensTheSerialLineTheURIAsksFor) {
  testing::PtyDevice dev([](const Bytes&) { return Bytes{}; });
  const struct {
    std::string query;
    int baud;
    platform::StopBits stop;
  } cases[] = {
      {"baud=19200&parity=even&stop=2", 19200, platform::StopBits::Two},
      {"parity=none", 9600, platform::StopBits::One},
  };
  for (const auto& c : cases) {
    open(dev.uri(c.query));
    // Read from the master end, so this is what the client really set on the line. The second case
    // names no baud rate or stop bits and shows the defaults.
    auto s = platform::ptySettings(dev.pty.master.get());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->baud, c.baud) << c.query;
    EXPECT_EQ(s->stopBits, c.stop) << c.query;
  }
  EXPECT_TRUE(client.Close());
}

TEST_F(ModbusClient, ExplainsASerialPortThatIsMissing) {
  auto r = client.Open(ctx, "modbus+rtu:///nonexistent/ttyUSB9?baud=19200");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "open serial /nonexistent/ttyUSB9: device not found; available ports: /dev/ttyUSB0; "
            "did you mean /dev/ttyUSB0?: open /nonexistent/ttyUSB9: no such file or directory");
  // A failed Open leaves the client closed.
  EXPECT_EQ(client.Read(ctx, std::vector{spec("coil", 0)}).error().message(), "not open");
}

TEST_F(ModbusClient, RTUStartsEveryExchangeOnACleanLine) {
  // Unit 2 answers too, and a stale answer waits on the line before the request.
  testing::PtyDevice dev([](const Bytes& frame) {
    const Bytes pdu = memoryDevice(Bytes(frame.begin() + 1, frame.end() - 2));
    // A well-formed answer from unit 2, sent ahead of the right one when register 9 is asked for.
    // Its checksum is valid, so the unit id is what gives it away.
    Bytes reply = rtu({2, 3, 2, 0xDE, 0xAD});
    const Bytes mine = [&] {
      Bytes f{frame[0]};
      f.insert(f.end(), pdu.begin(), pdu.end());
      return rtu(f);
    }();
    reply.insert(reply.end(), mine.begin(), mine.end());
    return be16(frame, 2) == 9 ? reply : mine;
  });
  open(dev.uri("timeout=300ms"));
  // This frame has the right unit, function and length for the next request. If the client did not
  // clear the line before sending, it would return BA D0 as the value of register 5.
  dev.inject(rtu({1, 3, 2, 0xBA, 0xD0}));
  // Gives the stale frame time to reach the client's end before the request goes out.
  std::this_thread::sleep_for(50ms);
  auto v = client.Read(ctx, std::vector{spec("holding", 5)});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)[0].Bytes, (Bytes{1, 5}));

  // Another unit's answer fails the exchange and its leftovers are dropped.
  v = client.Read(ctx, std::vector{spec("holding", 9)});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "unexpected unit id: 2");
  // Unit 1's own answer for register 9 came right behind the foreign one. Without the clearing it
  // would be taken as register 6.
  v = client.Read(ctx, std::vector{spec("holding", 6)});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)[0].Bytes, (Bytes{1, 6}));
}

TEST_F(ModbusClient, ASilentOrVanishedSerialDeviceEndsTheExchange) {
  testing::PtyDevice dev([](const Bytes&) { return Bytes{}; });
  open(dev.uri("timeout=100ms"));
  auto r = client.Read(ctx, std::vector{spec("holding", 0)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no answer from unit 1 at " + dev.pty.slavePath +
                                     " within 100ms (check the unit id, the wiring and the line "
                                     "settings; korvane scan finds the units)");
  EXPECT_TRUE(r.error().is(errDeadlineExceeded));

  dev.unplug();
  r = client.Read(ctx, std::vector{spec("holding", 0)});
  ASSERT_FALSE(r);
  // A lost port must not look like a silent unit, as the remedies differ.
  EXPECT_FALSE(r.error().is(errDeadlineExceeded)) << r.error().message();
  EXPECT_TRUE(r.error().message().starts_with("serial")) << r.error().message();
}

TEST_F(ModbusClient, ProbeClassifiesWhatComesBack) {
  std::mutex mu;  // the device answers on a thread of its own
  Bytes answer;
  testing::PtyDevice dev([&](const Bytes& frame) {
    // The probe is a read of one holding register at address 0. The expected frame is built with
    // the unit from the request and a fresh checksum.
    EXPECT_EQ(frame, rtu({frame[0], 3, 0, 0, 0, 1}));
    const std::lock_guard lock(mu);
    return answer;
  });
  open(dev.uri("timeout=2s"));
  Bytes badCRC = rtu({5, 3, 2, 0, 1});
  // Flipping all bits of the last byte makes sure that the checksum is wrong.
  badCRC.back() ^= 0xFF;
  Bytes trailing = rtu({5, 3, 2, 0, 1});
  trailing.push_back(0x55);
  const struct {
    Bytes answer;
    ProbeStatus want;
  } cases[] = {
      {rtu({5, 3, 2, 0, 1}), ProbeStatus::Present},
      {rtu({5, 0x83, 2}), ProbeStatus::Present},  // an exception is an answer
      {{}, ProbeStatus::NoAnswer},
      {badCRC, ProbeStatus::BadFrame},
      {rtu({6, 3, 2, 0, 1}), ProbeStatus::BadFrame},  // another unit
      {trailing, ProbeStatus::BadFrame},
      {rtu({5, 0x83}), ProbeStatus::BadFrame},  // too short to be a frame
  };
  for (const auto& c : cases) {
    {
      // The lock ends with this block, before the probe. Held any longer, it would block the
      // handler and the probe would get no answer.
      const std::lock_guard lock(mu);
      answer = c.answer;
    }
    EXPECT_EQ(client.ProbeUnit(ctx, 5, 100ms), c.want) << ::testing::PrintToString(c.answer);
  }
  testing::TcpDevice none([](const Bytes&) { return Bytes{}; });
  Client tcp;
  ASSERT_TRUE(tcp.Open(ctx, none.uri()));
  EXPECT_EQ(tcp.ProbeUnit(ctx, 1, 100ms), ProbeStatus::NoAnswer);  // nothing behind the gateway
}

TEST_F(ModbusClient, DebugLogFollowsTheEnvironmentAtEveryLine) {
  TcpMemory dev;
  ::unsetenv("KORVANE_DEBUG");
  ::setenv("PC_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  open(dev.device.uri());
  ASSERT_TRUE(client.Read(ctx, std::vector{spec("holding", 0)}));
  ::unsetenv("PC_DEBUG");
  // The variable is gone by now, so this read must log nothing; a setting cached at Open would add
  // two lines.
  ASSERT_TRUE(client.Read(ctx, std::vector{spec("holding", 0)}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string address = dev.device.uri().substr(std::string("modbus+tcp://").size());
  // The lengths are those of the PDU without its header: function, address and count make 5 bytes,
  // and function, byte count and one register make 4. Unit 1 and 3s are the defaults, as the URI
  // sets neither.
  EXPECT_EQ(log, "[korvane][modbus] open tcp addr=" + address +
                     " unit=1 timeout=3s\n"
                     "[korvane][modbus] tcp send fc=0x03 len=5\n"
                     "[korvane][modbus] tcp recv fc=0x03 len=4\n");
}

}  // namespace
}  // namespace korvane::modbus
