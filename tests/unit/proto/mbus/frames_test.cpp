/*
 * Checks the bytes of built frames, the search for a long frame in a noisy byte stream, and the
 * shortest pause for each baud rate. The reading tests need no port: they fill a ByteQueue by hand
 * and let readLong take from it, so the end of the stream or a deadline stands in for a line that
 * goes quiet. Expected frames are written as hexadecimal text and turned into bytes by parseHex.
 */
#include "proto/mbus/frames.hpp"

#include <gtest/gtest.h>

#include "proto/mbus/pump.hpp"
#include "proto/mbus/secondary.hpp"
#include "unit/proto/mbus/frames.hpp"

namespace korvane::mbus {
namespace {

using namespace std::chrono_literals;
using test::parseHex;

std::vector<uint8_t> vec(std::span<const uint8_t> b) {
  return {b.begin(), b.end()};
}

// The byte before 16 is the sum of the bytes from the control field on, modulo 256: 7B + FD = 178
// gives 78. In long frames both length bytes count control, address, CI and data, so an 8-byte
// selection gives 0B.
TEST(Frames, AsSentOnTheWire) {
  const auto select = ParseSecondary("12345678.FFFF.FF.FF").value().Bytes();
  const uint8_t setAddress[] = {0x01, 0x7A, 0x05};
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {vec(shortFrame(cSndNke, 5)), "10 40 05 45 16"},
      {vec(shortFrame(cReqUd2, 253)), "10 7B FD 78 16"},
      {vec(shortFrame(cSndNke, 254)), "10 40 FE 3E 16"},
      {longFrame(cSndUd, addrSelected, ciSelect, select),
       "68 0B 0B 68 53 FD 52 78 56 34 12 FF FF FF FF B2 16"},
      {longFrame(cSndUd, addrSelected, ciDataSend, setAddress),
       "68 06 06 68 53 FD 51 01 7A 05 21 16"},
  };
  for (const auto& [frame, want] : cases) EXPECT_EQ(frame, parseHex(want)) << want;
}

// The bytes followed by the end of the stream.
std::shared_ptr<ByteQueue> streamOf(const std::vector<uint8_t>& bytes) {
  // All bytes are queued before the stream is finished, so readLong sees the whole input first and
  // meets the error only when it wants more.
  auto q = ByteQueue::create().value();
  EXPECT_TRUE(q->put(Context::background(), bytes));
  q->finish(errorf("end of stream"));
  return q;
}

TEST(ReadLong, FindsTheFrameAndChecksIt) {
  const std::string good = "68 03 03 68 08 05 72 7F 16";
  const struct {
    std::string in;
    std::string frame;  // empty: an error
    std::string error;
  } cases[] = {
      {good, good, ""},
      {"E5 " + good, good, ""},                        // stray acknowledgement
      {"10 7B 05 80 16 " + good, good, ""},            // echo of our request
      {"68 05 06 68 " + good, good, ""},               // header whose lengths disagree
      {"00 68 03 03 16 " + good, good, ""},            // fourth header byte not 68
      {"68 00 00 68 00 16", "68 00 00 68 00 16", ""},  // L is judged by the decoder
      {"E5 68 03 03 68 08 05 72 80 16", "", "mbus: bad checksum got 80 want 7F"},
      {"68 03 03 68 08 05 72 7F 17", "", "mbus: missing 0x16 end"},
      {"68 03 03 68 08 05", "", "end of stream"},  // cut short
      {"E5 E5", "", "end of stream"},
  };
  for (const auto& c : cases) {
    auto q = streamOf(parseHex(c.in));
    auto frame = readLong(*q, Context::background());
    if (c.frame.empty()) {
      ASSERT_FALSE(frame) << c.in;
      EXPECT_EQ(frame.error().message(), c.error) << c.in;
    } else {
      ASSERT_TRUE(frame) << c.in << ": " << frame.error().message();
      EXPECT_EQ(*frame, parseHex(c.frame)) << c.in;
    }
  }
}

TEST(ReadLong, SilenceEndsWithTheContext) {
  auto q = ByteQueue::create().value();
  // This queue is never finished, so only the deadline can end the wait.
  auto frame = readLong(*q, Context::background().withTimeout(20ms));
  ASSERT_FALSE(frame);
  EXPECT_TRUE(frame.error().is(errDeadlineExceeded));
}

// At 2400 baud 99 bits take 41.25 ms. At 9600 they would take 10.3 ms, so the 20 ms floor applies;
// rate 0 gives no gap at all.
TEST(SerialGap, NinetyNineBitTimesAtLeastTwentyMilliseconds) {
  const std::pair<int, Duration> cases[] = {
      {300, 330ms},    {600, 165ms}, {1200, 82500us}, {2400, 41250us},
      {4800, 20625us}, {9600, 20ms}, {115200, 20ms},  {0, 0ms},
  };
  for (const auto& [baud, gap] : cases) EXPECT_EQ(serialGap(baud), gap) << baud;
}

}  // namespace
}  // namespace korvane::mbus
