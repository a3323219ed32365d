// The link layer of the client over a pty and a loopback gateway, each with
// a scripted peer at the far end.

#include <gtest/gtest.h>

#include "proto/mbus/client.hpp"
#include "unit/proto/mbus/frames.hpp"
#include "unit/proto/mbus/meter_bus.hpp"

namespace korvane::mbus {
namespace {

using namespace std::chrono_literals;
using platform::Parity;
using platform::StopBits;
using test::Bytes;
using test::parseHex;
using test::Reply;
using test::ScriptedPeer;

const Context ctx10s() {
  return Context::background().withTimeout(10s);
}

Reply silence(const Bytes&) {
  return {};
}

TEST(Open, SerialLineTakesTheSettingsOfTheURI) {
  auto peer = ScriptedPeer::onPty(silence);
  const std::pair<std::string, platform::SerialSettings> cases[] = {
      {"", {2400, 8, Parity::None, StopBits::One}},  // the pty drops parity, keeps the rest
      {"?baud=9600&stop=2", {9600, 8, Parity::None, StopBits::Two}},
  };
  Client c;
  for (const auto& [query, want] : cases) {
    ASSERT_TRUE(c.Open(ctx10s(), peer->uri() + query)) << query;  // reopening closes first
    EXPECT_EQ(platform::ptySettings(peer->fd()).value(), want) << query;
  }
  EXPECT_EQ(c.InterFrameGap(), 20ms);
  ASSERT_TRUE(c.Close());
  ASSERT_TRUE(c.Close());  // closing a closed client is fine
}

TEST(Open, FailuresSayWhatCouldNotBeOpened) {
  const std::pair<std::string, std::string> cases[] = {
      {"mbus+udp://10.0.0.1:5000", "unknown scheme \"mbus+udp\""},
      {"mbus+rtu:///dev/no-such-adapter", "open serial /dev/no-such-adapter: device not found; "},
      {"mbus+tcp://127.0.0.1:1", "mbus tcp dial 127.0.0.1:1: "},
      {"mbus+rtu://[::1", "parse "},
  };
  for (const auto& [uri, message] : cases) {
    Client c;
    auto opened = c.Open(ctx10s(), uri);
    ASSERT_FALSE(opened) << uri;
    EXPECT_TRUE(opened.error().message().starts_with(message)) << opened.error().message();
    EXPECT_FALSE(c.ReadAck(ctx10s())) << "nothing stays open after " << uri;
  }
}

TEST(Link, NeverOpenedClientRefusesExchanges) {
  Client c;
  EXPECT_EQ(c.SendShort(ctx10s(), cSndNke, 1).error().message(), "connection not open");
  EXPECT_EQ(c.ReadAck(ctx10s()).error().message(), "connection not open");
  EXPECT_EQ(c.ReconfigureSerial(9600, 8, Parity::Even, StopBits::One).error().message(),
            "reconfigure only supported for RTU connections");
  EXPECT_EQ(c.InterFrameGap(), 0ms);
}

TEST(Link, ReconfigureChangesThePortAndTheGap) {
  auto peer = ScriptedPeer::onPty(silence);
  Client c;
  ASSERT_TRUE(c.Open(ctx10s(), peer->uri()));
  EXPECT_EQ(c.InterFrameGap(), 41250us);
  ASSERT_TRUE(c.ReconfigureSerial(300, 8, Parity::Odd, StopBits::Two));
  EXPECT_EQ(platform::ptySettings(peer->fd()).value().baud, 300);
  EXPECT_EQ(c.InterFrameGap(), 330ms);
  EXPECT_FALSE(c.ReconfigureSerial(0, 8, Parity::Odd, StopBits::Two));
  EXPECT_EQ(c.InterFrameGap(), 330ms) << "a failed change keeps the rate";
  ASSERT_TRUE(c.FlushBuffers());
  ASSERT_TRUE(c.RestartPipeReader());
  c.SetTimeout(200ms);
  EXPECT_TRUE(c.ReadAck(Context::background()).error().is(errDeadlineExceeded));
  ASSERT_TRUE(c.Close());
  EXPECT_EQ(c.ReconfigureSerial(2400, 8, Parity::Even, StopBits::One).error().message(),
            "serial port not open");
  EXPECT_EQ(c.FlushBuffers().error().message(), "serial port not open");
}

TEST(Link, AcknowledgementsOverThePump) {
  const std::pair<Bytes, bool> cases[] = {{{0xE5}, true}, {{0x12}, false}};
  for (const auto& [reply, acked] : cases) {
    auto peer = ScriptedPeer::onPty([&](const Bytes&) { return Reply(reply); });
    Client c;
    ASSERT_TRUE(c.Open(ctx10s(), peer->uri()));
    ASSERT_TRUE(c.SendShort(ctx10s(), cSndNke, 5));
    EXPECT_EQ(c.ReadAck(ctx10s()).value(), acked);
    EXPECT_EQ(peer->frames(), std::vector<Bytes>{parseHex("10 40 05 45 16")});
  }
}

// Meter 5 acknowledges twice (a duplicate, or a second meter late); nobody
// is at 6. The spare E5 came before the frame to 6 and is no answer to it,
// on either transport.
TEST(Link, WhatCameBeforeAFrameIsNoAnswerToIt) {
  const auto meterAt5 = [](const Bytes& f) {
    return Reply(f[2] == 5 ? Bytes{0xE5, 0xE5} : Bytes{});
  };
  std::unique_ptr<ScriptedPeer> peers[] = {ScriptedPeer::onPty(meterAt5),
                                           ScriptedPeer::onTcp(meterAt5)};
  for (const auto& peer : peers) {
    SCOPED_TRACE(peer->uri());
    Client c;
    ASSERT_TRUE(c.Open(ctx10s(), peer->uri()));
    ASSERT_TRUE(c.SendShort(ctx10s(), cSndNke, 5));
    ASSERT_TRUE(c.ReadAck(ctx10s()).value());
    ASSERT_TRUE(c.SendShort(ctx10s(), cSndNke, 6));
    auto answer = c.ReadAck(Context::background().withTimeout(200ms));
    ASSERT_FALSE(answer) << "a stale byte taken for the answer";
    EXPECT_TRUE(answer.error().is(errDeadlineExceeded) || answer.error().is(platform::errIOTimeout))
        << answer.error().message();
  }
}

TEST(Link, SilentSerialLineWaitsForTheContextOrTheTimeout) {
  auto peer = ScriptedPeer::onPty(silence);
  Client c;
  ASSERT_TRUE(c.Open(ctx10s(), peer->uri() + "?timeout=100ms"));
  const proto::ReadSpec spec{.Kind = "mbus", .Addr = 5};
  auto bounded = c.Read(Context::background().withTimeout(50ms), std::span(&spec, 1));
  ASSERT_FALSE(bounded);
  EXPECT_TRUE(bounded.error().is(errDeadlineExceeded));
  // Without a deadline of the caller's own, the client's timeout ends the wait.
  auto unbounded = c.Read(Context::background(), std::span(&spec, 1));
  ASSERT_FALSE(unbounded);
  EXPECT_TRUE(unbounded.error().is(errDeadlineExceeded));
}

TEST(Link, LineThatHangsUpMidExchangeEndsTheRead) {
  auto peer = ScriptedPeer::onPty([](const Bytes&) {
    Reply r = Reply::hangUpNow();
    r.bytes = parseHex("68 03 03");  // half a frame, then the line is gone
    return r;
  });
  Client c;
  ASSERT_TRUE(c.Open(ctx10s(), peer->uri()));
  const proto::ReadSpec spec{.Kind = "mbus", .Addr = 5};
  auto read = c.Read(ctx10s(), std::span(&spec, 1));
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().is(errDeadlineExceeded)) << read.error().message();
  EXPECT_TRUE(read.error().message().starts_with("read " + peer->uri().substr(11)))
      << read.error().message();
  // The line stays gone for the next exchange too, at once.
  EXPECT_FALSE(c.ReadAck(Context::background()));
  EXPECT_TRUE(c.Close());
}

TEST(Gateway, ExchangesOverTCP) {
  const test::SimMeter meter{.id = "12345678", .mfr = "ABC", .primary = 5};
  auto peer = ScriptedPeer::onTcp(test::meterBus({meter}));
  Client c;
  ASSERT_TRUE(c.Open(ctx10s(), peer->uri() + "?timeout=100ms"));
  EXPECT_EQ(c.InterFrameGap(), 0ms);
  EXPECT_TRUE(c.FlushBuffers());
  EXPECT_EQ(c.ReconfigureSerial(9600, 8, Parity::Even, StopBits::One).error().message(),
            "reconfigure only supported for RTU connections");
  EXPECT_EQ(c.ProbeAddress(ctx10s(), 5), ProbeFound);
  EXPECT_EQ(c.ProbeAddress(Context::background().withTimeout(100ms), 6), ProbeNone);

  const proto::ReadSpec specs[] = {{.Kind = "mbus", .Addr = 5}, {.Kind = "mbus", .Addr = 6}};
  auto one = c.Read(Context::background(), std::span(specs, 1));
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ((*one)[0].Bytes, test::meterFrame(meter));
  // Nobody at 6: without a deadline of its own the read ends after the timeout.
  auto none = c.Read(Context::background(), std::span(specs + 1, 1));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(platform::errIOTimeout)) << none.error().message();

  // With a pump over the connection, probes see every answer as on a serial line.
  ASSERT_TRUE(c.StartPipeReader());
  EXPECT_EQ(c.ProbeAddress(ctx10s(), 5), ProbeFound);
  EXPECT_EQ(c.ProbeAddress(Context::background().withTimeout(100ms), 6), ProbeNone);
}

TEST(Gateway, ACutConnectionStaysCutAndSaysSo) {
  auto peer = ScriptedPeer::onTcp([](const Bytes&) { return Reply::hangUpNow(); });
  Client c;
  ASSERT_TRUE(c.Open(ctx10s(), peer->uri()));
  EXPECT_EQ(c.ProbeAddress(ctx10s(), 5), ProbeNone);
  // Asked at once after a probe nobody answered, as a scan does: the cut
  // shows, where a live but silent gateway would only run out of time.
  const std::string why = "gateway " + peer->uri().substr(11) + " closed the connection: EOF";
  auto lost = c.ReadAck(Context::background().withTimeout(Duration::zero()));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), why);
  EXPECT_EQ(c.SendShort(ctx10s(), cSndNke, 6).error().message(), why);
}

TEST(Gateway, LateAnswerIsNotTakenForTheNextOne) {
  const test::SimMeter m5{.id = "00000005", .mfr = "ABC", .primary = 5};
  const test::SimMeter m6{.id = "00000006", .mfr = "ABC", .primary = 6};
  auto bus = test::meterBus({m5, m6});
  auto peer = ScriptedPeer::onTcp([&](const Bytes& f) {
    if (f[2] == 5) std::this_thread::sleep_for(150ms);  // answers after the client gave up
    return bus(f);
  });
  Client c;
  ASSERT_TRUE(c.Open(ctx10s(), peer->uri()));
  const proto::ReadSpec s5{.Kind = "mbus", .Addr = 5}, s6{.Kind = "mbus", .Addr = 6};
  ASSERT_FALSE(c.Read(Context::background().withTimeout(50ms), std::span(&s5, 1)));
  peer->waitFrames(1);
  std::this_thread::sleep_for(50ms);  // the late frame reaches our socket
  auto read = c.Read(ctx10s(), std::span(&s6, 1));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ((*read)[0].Bytes, test::meterFrame(m6));
}

}  // namespace
}  // namespace korvane::mbus
