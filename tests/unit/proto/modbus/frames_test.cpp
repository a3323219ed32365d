#include "proto/modbus/frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
}  // namespace korvane::modbus
