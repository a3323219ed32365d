/*
 * Checks the byte layout of Modbus request PDUs and the rules for accepting replies, using
 * hand-written bytes. Requests are built and compared whole. Replies go through readReplyData for
 * reads and through checkWriteReply for writes, where the reply is judged against the request that
 * was built. Failures are matched on their full message text, so rewording an error in the code
 * under test means updating the tables here.
 */
#include "proto/modbus/pdu.hpp"

#include <gtest/gtest.h>

#include "proto/modbus/exception.hpp"

namespace korvane::modbus {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ExceptionError, PrintsCodeAndNameAndTravelsInTheChain) {
  // The function code prints as two hex digits: 16 shows as FC10 and 15 as FC0F. Code 9 covers the
  // fallback name for a code without one of its own.
  const struct {
    uint8_t fc, code;
    std::string_view message;
  } cases[] = {
      {3, 2, "modbus exception (FC03): code 2 (Illegal Data Address)"},
      {5, 1, "modbus exception (FC05): code 1 (Illegal Function)"},
      {16, 3, "modbus exception (FC10): code 3 (Illegal Data Value)"},
      {4, 4, "modbus exception (FC04): code 4 (Server Device Failure)"},
      {6, 5, "modbus exception (FC06): code 5 (Acknowledge)"},
      {15, 6, "modbus exception (FC0F): code 6 (Server Device Busy)"},
      {3, 9, "modbus exception (FC03): code 9 (Unknown)"},
  };
  for (const auto& c : cases) {
    // Wrapping puts text in front of the message, yet as<ExceptionError>() must still find the
    // typed error beneath it, so that FC and Code can be read without parsing the text.
    const Error err = wrapf(exceptionError(c.fc, c.code), "read holding/0");
    EXPECT_EQ(err.message(), "read holding/0: " + std::string(c.message));
    const ExceptionError* ex = err.as<ExceptionError>();
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->FC, c.fc);
    EXPECT_EQ(ex->Code, c.code);
  }
}

TEST(ReadRequest, BuildsThePDUWithinTheCountLimits) {
  EXPECT_EQ(*readRequest(3, 0x0102, 2), (Bytes{3, 0x01, 0x02, 0, 2}));
  // 2000 is 0x07D0, sent high byte first, and is the largest count accepted for bit reads;
  // register reads stop at 125.
  EXPECT_EQ(*readRequest(1, 0, 2000), (Bytes{1, 0, 0, 0x07, 0xD0}));
  const struct {
    uint8_t fc;
    uint16_t count;
    std::string_view message;
  } bad[] = {
      {3, 126, "invalid count: 126 (max 125)"},
      {4, 0, "invalid count: 0 (max 125)"},
      {2, 2001, "invalid count: 2001 (max 2000)"},
  };
  for (const auto& c : bad) {
    auto got = readRequest(c.fc, 0, c.count);
    // ASSERT leaves the test when the call unexpectedly succeeds, so error() is only reached on a
    // failed result.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(ReadReplyData, ChecksEveryLengthBeforeUse) {
  // Two registers make four data bytes; the function byte and the byte count are stripped from the
  // result.
  EXPECT_EQ(*readReplyData(3, 2, Bytes{3, 4, 0x41, 0xA4, 0, 0}), (Bytes{0x41, 0xA4, 0, 0}));
  // Bytes after the data the count announces are ignored.
  EXPECT_EQ(*readReplyData(3, 1, Bytes{3, 2, 1, 2, 3}), (Bytes{1, 2}));
  // Bits round up to whole bytes: 9 need 2, while the 8 in the next check fill exactly 1.
  EXPECT_EQ(*readReplyData(1, 9, Bytes{1, 2, 0xFF, 1}), (Bytes{0xFF, 1}));
  EXPECT_EQ(*readReplyData(2, 8, Bytes{2, 1, 0xA5}), Bytes{0xA5});

  // Some rows fix the order of the checks. A count byte of 255 with one byte behind it is wrong in
  // two ways, and "short data" must win over the byte count mismatch. Only the requested function
  // with its top bit set counts as an exception: for function 3 that is 0x83, so 0x84 is an
  // unexpected function.
  const struct {
    uint8_t fc;
    uint16_t count;
    Bytes reply;
    std::string_view message;
  } bad[] = {
      {3, 1, {}, "short response"},
      {3, 1, {0x83}, "short response"},  // an exception cut after the function byte
      {3, 2, {3, 4, 1, 2, 3}, "short data"},
      {3, 1, {3, 255, 1}, "short data"},
      {3, 1, {4, 2, 0, 0}, "unexpected function in resp: 0x04"},
      {3, 1, {0x84, 2}, "unexpected function in resp: 0x84"},
      {3, 1, {0x83, 2}, "modbus exception (FC03): code 2 (Illegal Data Address)"},
      // One register fewer or more than asked for would shift every value after it.
      {3, 2, {3, 2, 0x03, 0xE8}, "byte count 2, expected 4"},
      {4, 2, {4, 6, 0, 1, 0, 2, 0, 3}, "byte count 6, expected 4"},
      {1, 9, {1, 1, 0xFF}, "byte count 1, expected 2"},
      {2, 8, {2, 2, 0xFF, 0}, "byte count 2, expected 1"},
      {1, 1, {1, 0}, "byte count 0, expected 1"},
  };
  for (const auto& c : bad) {
    auto got = readReplyData(c.fc, c.count, c.reply);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(WriteRequests, EncodeValuesAndPackBits) {
  // A coil's value travels as a full 16-bit word, 0xFF00 for on and 0x0000 for off.
  EXPECT_EQ(singleCoilRequest(7, true).pdu, (Bytes{5, 0, 7, 0xFF, 0x00}));
  EXPECT_EQ(singleCoilRequest(7, false).pdu, (Bytes{5, 0, 7, 0, 0}));
  EXPECT_EQ(singleRegisterRequest(10, 400).pdu, (Bytes{6, 0, 10, 0x01, 0x90}));
  // The first coil goes into the lowest bit: true, false, true gives 1 + 4 = 0x05.
  EXPECT_EQ(multipleCoilsRequest(0, {true, false, true})->pdu, (Bytes{15, 0, 0, 0, 3, 1, 0x05}));
  std::vector<bool> nine(9, false);
  nine[0] = nine[8] = true;
  // The ninth coil starts a second byte at its lowest bit, so coils 0 and 8 of the vector each
  // produce 0x01, and the byte count is 2.
  EXPECT_EQ(multipleCoilsRequest(1, nine)->pdu, (Bytes{15, 0, 1, 0, 9, 2, 0x01, 0x01}));
  const uint16_t regs[] = {0x41A4, 0x0000};
  EXPECT_EQ(multipleRegistersRequest(10, regs)->pdu, (Bytes{16, 0, 10, 0, 2, 4, 0x41, 0xA4, 0, 0}));

  // Both upper limits come to 246 data bytes: 1968 coils / 8 and 123 registers * 2. An empty write
  // is refused as well.
  EXPECT_EQ(multipleCoilsRequest(0, {}).error().message(),
            "invalid coil count: 0 (must be 1-1968)");
  EXPECT_EQ(multipleCoilsRequest(0, std::vector<bool>(1969)).error().message(),
            "invalid coil count: 1969 (must be 1-1968)");
  EXPECT_TRUE(multipleCoilsRequest(0, std::vector<bool>(1968)));
  EXPECT_EQ(multipleRegistersRequest(0, std::vector<uint16_t>(124)).error().message(),
            "invalid register count: 124 (must be 1-123)");
}

TEST(WriteReplies, AcceptTheEchoAndNameEveryMismatch) {
  const WriteRequest coil = singleCoilRequest(1, true);
  const WriteRequest reg = singleRegisterRequest(10, 400);
  const WriteRequest coils = *multipleCoilsRequest(0, {true, false, true});
  const uint16_t two[] = {1, 2};
  const WriteRequest regs = *multipleRegistersRequest(10, two);

  // Single writes are confirmed with address and value, multiple writes with address and count
  // only, so the written data itself does not come back in the last two replies.
  EXPECT_TRUE(checkWriteReply(coil, Bytes{5, 0, 1, 0xFF, 0}));
  EXPECT_TRUE(checkWriteReply(reg, Bytes{6, 0, 10, 0x01, 0x90}));
  EXPECT_TRUE(checkWriteReply(coils, Bytes{15, 0, 0, 0, 3}));
  EXPECT_TRUE(checkWriteReply(regs, Bytes{16, 0, 10, 0, 2}));

  // A two-byte exception such as {0x8F, 4} must be recognised before the five-byte length check,
  // or it would be reported as too short. With the code missing, as in {0x85}, the length error is
  // the right one. Coil values print in hex and register values in decimal.
  const struct {
    // Held by reference, so the requests must stay named locals that outlive the table.
    const WriteRequest& req;
    Bytes reply;
    std::string_view message;
  } bad[] = {
      {coil,
       {5, 0, 2, 0xFF, 0},
       "write coil echo mismatch: sent addr=1 val=0xff00, got addr=2 val=0xff00"},
      {coil,
       {5, 0, 1, 0, 0},
       "write coil echo mismatch: sent addr=1 val=0xff00, got addr=1 val=0x0000"},
      {coil,
       {6, 0, 1, 0xFF, 0},
       "unexpected write coil response: wrong function code 0x06 (expected 0x05): 060001ff00"},
      {coil,
       {5, 0, 1, 0xFF},
       "unexpected write coil response: too short (got 4 bytes, expected 5): 050001ff"},
      {coil, {0x85, 1}, "modbus exception (FC05): code 1 (Illegal Function)"},
      {coil, {0x85}, "unexpected write coil response: too short (got 1 bytes, expected 5): 85"},
      {reg,
       {6, 0, 11, 0x01, 0x90},
       "write echo mismatch: sent addr=10 val=400, got addr=11 val=400"},
      {reg,
       {3, 0, 10, 0x01, 0x90, 0},
       "unexpected write response: wrong function code 0x03 (expected 0x06): 03000a019000"},
      {reg, {}, "unexpected write response: too short (got 0 bytes, expected 5): "},
      {coils,
       {15, 0, 0, 0, 2},
       "write multi coils echo mismatch: sent addr=0 count=3, got addr=0 count=2"},
      {coils, {0x8F, 4}, "modbus exception (FC0F): code 4 (Server Device Failure)"},
      {coils,
       {16, 0, 0, 0, 3},
       "unexpected write multi coils response: wrong function code 0x10 (expected 0x0f): "
       "1000000003"},
      {regs,
       {16, 0, 10, 0, 1},
       "write multiple echo mismatch: sent addr=10 count=2, got addr=10 count=1"},
      {regs,
       {16, 0, 10},
       "unexpected write multiple response: too short (got 3 bytes, expected 5): 10000a"},
  };
  for (const auto& c : bad) {
    auto got = checkWriteReply(c.req, c.reply);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
}  // namespace korvane::modbus
