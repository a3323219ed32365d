#include "proto/modbus/frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.hpp"
#include "proto/modbus/crc.hpp"

namespace korvane::modbus {
namespace {

using Bytes = std::vector<uint8_t>;

// Serves reads from captured bytes as a link would; reading past them fails
// as a link that went quiet does.
struct Wire {
  Bytes data;
  size_t at = 0;
  int discards = 0;

  ReadFullFn reader() {
    return [this](std::span<uint8_t> buf) -> Result<> {
      if (data.size() - at < buf.size()) {
        at = data.size();
        return fail(errorf("no more bytes"));
      }
      std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), buf.size(), buf.begin());
      at += buf.size();
      return {};
    };
  }
  std::function<void()> discard() {
    return [this] { discards++; };
  }
};

Bytes rtu(Bytes frame) {
  appendCRC(frame);
  return frame;
}

TEST(CRC, MatchesTheModbusCheckValues) {
  EXPECT_EQ(buildRTUFrame(1, Bytes{3, 0, 0, 0, 1}), (Bytes{1, 3, 0, 0, 0, 1, 0x84, 0x0A}));
  EXPECT_EQ(crc16Modbus(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B37);
  EXPECT_TRUE(verifyCRC(Bytes{1, 3, 0, 0, 0, 1, 0x84, 0x0A}));
  EXPECT_FALSE(verifyCRC(Bytes{1, 3, 0, 0, 0, 1, 0x0A, 0x84}));
  // Too short to hold a checksum over anything: never valid, even when the bytes happen to match.
  EXPECT_FALSE(verifyCRC(Bytes{0xFF, 0xFF}));
  EXPECT_FALSE(verifyCRC(Bytes{}));
}

TEST(TCPFrames, RequestCarriesTheMBAPHeader) {
  EXPECT_EQ(buildTCPRequest(0xFFFF, 7, Bytes{3, 0, 0, 0, 2}),
            (Bytes{0xFF, 0xFF, 0, 0, 0, 6, 7, 3, 0, 0, 0, 2}));
}

TEST(TCPFrames, ReplyIsCheckedBeforeItsPDUIsUsed) {
  Wire good{{0x12, 0x34, 0, 0, 0, 5, 1, 3, 2, 0, 42}};
  EXPECT_EQ(*receiveTCPReply(good.reader(), 0x1234, 1), (Bytes{3, 2, 0, 42}));

  const struct {
    Bytes wire;
    std::string_view message;
    size_t consumed;  // bytes the reader took before failing
  } bad[] = {
      {{0x12, 0x34, 0, 1, 0, 5, 1, 3, 2, 0, 42}, "invalid protocol id", 6},  // body left unread
      {{0x12, 0x34, 0, 0, 0, 0}, "zero length", 6},
      {{0x12, 0x34, 0, 0, 0, 1, 1}, "short adu body", 7},
      {{0x12, 0x35, 0, 0, 0, 1, 1}, "transaction id mismatch: sent 4660, got 4661", 7},
      {{0x12, 0x35, 0, 0, 0, 5, 1, 3, 2, 0, 42},
       "transaction id mismatch: sent 4660, got 4661",
       11},
      {{0x12, 0x34, 0, 0, 0, 5, 2, 3, 2, 0, 42}, "unexpected unit id in response: 2 (want 1)", 11},
      // A length far beyond the frame waits for bytes that never come.
      {{0x12, 0x34, 0, 0, 0xFF, 0xFF, 1, 3, 2, 0, 42}, "no more bytes", 11},
      {{0x12, 0x34, 0}, "no more bytes", 3},
  };
  for (const auto& c : bad) {
    Wire w{c.wire};
    auto got = receiveTCPReply(w.reader(), 0x1234, 1);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(w.at, c.consumed) << c.message;
  }
}

TEST(TCPFrames, LateRepliesToEarlierRequestsAreSkipped) {
  // Two late answers (ids 0x1232, 0x1233), then ours.
  Wire late{{0x12, 0x32, 0, 0, 0, 5,    1,    3, 2, 0, 1, 0x12, 0x33, 0, 0, 0, 5,
             1,    3,    2, 0, 2, 0x12, 0x34, 0, 0, 0, 5, 1,    3,    2, 0, 3}};
  EXPECT_EQ(*receiveTCPReply(late.reader(), 0x1234, 1), (Bytes{3, 2, 0, 3}));
  // Across the wrap of the 16-bit id.
  Wire wrapped{{0xFF, 0xFF, 0, 0, 0, 3, 1, 0x83, 2, 0, 0, 0, 0, 0, 3, 1, 3, 0}};
  EXPECT_EQ(*receiveTCPReply(wrapped.reader(), 0, 1), (Bytes{3, 0}));
  // Only a late answer: the wait goes on until the link gives up.
  Wire only{{0x12, 0x33, 0, 0, 0, 5, 1, 3, 2, 0, 2}};
  EXPECT_EQ(receiveTCPReply(only.reader(), 0x1234, 1).error().message(), "no more bytes");
}

TEST(RTUFrames, ReplyLengthFollowsTheFunctionByte) {
  const struct {
    Bytes wire;
    Bytes pdu;
  } good[] = {
      {rtu({1, 3, 2, 0, 42}), {3, 2, 0, 42}},
      {rtu({1, 1, 1, 5}), {1, 1, 5}},
      {rtu({1, 0x83, 2}), {0x83, 2}},
      {rtu({1, 6, 0, 10, 1, 0x90}), {6, 0, 10, 1, 0x90}},
      {rtu({1, 15, 0, 0, 0, 3}), {15, 0, 0, 0, 3}},
      {rtu({1, 4, 0}), {4, 0}},
  };
  for (const auto& c : good) {
    Wire w{c.wire};
    auto got = receiveRTUReply(w.reader(), 1, w.discard());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.pdu);
    EXPECT_EQ(w.at, c.wire.size());
    EXPECT_EQ(w.discards, 0);
  }
}

TEST(RTUFrames, BadRepliesFailAndLeaveTheLineClean) {
  Bytes badCRC = rtu({1, 3, 2, 0, 42});
  badCRC.back() ^= 1;
  const struct {
    Bytes wire;
    std::string_view message;
    bool discards;
  } bad[] = {
      {rtu({2, 3, 2, 0, 42}), "unexpected unit id: 2", true},
      {badCRC, "bad crc", true},
      {rtu({1, 0x07, 0}), "unsupported fn 0x07 for rtu", true},
      {{1}, "serial read header: no more bytes", false},
      {{1, 0x83}, "serial read exception body: no more bytes", false},  // cut after the function
      {{1, 3}, "serial read byte count: no more bytes", false},
      {rtu({1, 3, 4, 0, 42}), "serial read data: no more bytes", false},  // count beyond the data
      {{1, 3, 255, 0, 42}, "serial read data: no more bytes", false},
      {{1, 6, 0, 10}, "no more bytes", false},
  };
  for (const auto& c : bad) {
    Wire w{c.wire};
    auto got = receiveRTUReply(w.reader(), 1, w.discard());
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(w.discards, c.discards ? 1 : 0) << c.message;
  }
}

// What an echoing line and a plain line deliver after each request: the
// reply is found behind the echo, and a reply that starts like the request
// is never taken for an echo on a plain line.
TEST(RTUFrames, EchoOfTheRequestIsDroppedBeforeTheReply) {
  const auto frameOf = [](Bytes pdu) {
    pdu.insert(pdu.begin(), 1);
    return rtu(pdu);
  };
  const auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Bytes read1 = {3, 0, 0, 0, 1}, read2 = {3, 0, 0, 0, 2}, coils = {1, 0, 0, 0, 3};
  const Bytes write6 = {6, 0, 7, 0x12, 0x34}, write16 = {16, 0, 7, 0, 1, 2, 0x12, 0x34};
  // A reply to "read 1 register at 0x0200" whose first bytes match the request.
  const Bytes read512 = {3, 2, 0, 0, 1}, lookalike = {3, 2, 0, 0};
  const struct {
    Bytes request, wire;
    bool echoesBefore;
    Bytes pdu;
    bool echoesAfter;
  } cases[] = {
      {read1, frameOf({3, 2, 0, 42}), false, {3, 2, 0, 42}, false},
      {read1, cat(frameOf(read1), frameOf({3, 2, 0, 42})), false, {3, 2, 0, 42}, true},
      {read2, cat(frameOf(read2), frameOf({3, 4, 0, 1, 0, 2})), false, {3, 4, 0, 1, 0, 2}, true},
      {coils, cat(frameOf(coils), frameOf({1, 1, 5})), false, {1, 1, 5}, true},
      {read1, cat(frameOf(read1), frameOf({0x83, 2})), false, {0x83, 2}, true},
      {read1, frameOf({0x83, 2}), true, {0x83, 2}, true},
      {write16, cat(frameOf(write16), frameOf({16, 0, 7, 0, 1})), false, {16, 0, 7, 0, 1}, true},
      {read512, frameOf(lookalike), false, lookalike, false},
      {read512, cat(frameOf(read512), frameOf(lookalike)), false, lookalike, true},
      // A single write's reply is the request itself: an echo only where echoes were seen.
      {write6, frameOf(write6), false, write6, false},
      {write6, cat(frameOf(write6), frameOf(write6)), true, write6, true},
      {write6, cat(frameOf(write6), frameOf({0x86, 4})), true, {0x86, 4}, true},
  };
  for (const auto& c : cases) {
    Wire w{c.wire};
    bool echoes = c.echoesBefore;
    const Bytes request = frameOf(c.request);
    auto start = skipEcho(w.reader(), request, expectedRTUReplyLength(c.request), echoes);
    ASSERT_TRUE(start) << hexCompact(c.wire) << ": " << start.error().message();
    auto got = receiveRTUReply(prefixedReader(*start, w.reader()), 1, w.discard());
    ASSERT_TRUE(got) << hexCompact(c.wire) << ": " << got.error().message();
    EXPECT_EQ(*got, c.pdu) << hexCompact(c.wire);
    EXPECT_EQ(w.at, c.wire.size()) << hexCompact(c.wire);
    EXPECT_EQ(echoes, c.echoesAfter) << hexCompact(c.wire);
  }

  // Silence, or an echo and then silence, is a read failure like any other.
  for (const Bytes& wire : {Bytes{}, frameOf(read1)}) {
    Wire w{wire};
    bool echoes = false;
    const Bytes request = frameOf(read1);
    auto start = skipEcho(w.reader(), request, expectedRTUReplyLength(read1), echoes);
    auto got = start ? receiveRTUReply(prefixedReader(*start, w.reader()), 1, w.discard())
                     : fail(start.error());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "serial read header: no more bytes");
  }
}

}  // namespace
}  // namespace korvane::modbus
