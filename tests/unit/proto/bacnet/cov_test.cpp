/*
 * Tests the messages for change-of-value subscriptions: encoding the request that starts or
 * cancels one, and decoding the notifications that follow. Decoding has three outcomes, which the
 * tests keep apart: a notification, an empty optional for another service, and an error for a
 * notification that is malformed. The hex strings are grouped by field, so they can be read next
 * to the expected values.
 */
#include "proto/bacnet/cov.hpp"

#include <gtest/gtest.h>

#include "proto/objectref.hpp"
#include "unit/proto/bacnet/hex.hpp"

namespace korvane::bacnet {
namespace {

using test::hex;

// Numbers use as few octets as they need: 60 is sent as 39 3c, while 86400 is 0x015180 and needs
// three octets after 3b. Object 2, instance 7 is packed as 2 * 2^22 + 7, or 00800007.
TEST(BacnetCOV, SubscribeAndCancel) {
  // Process 18 asks for unconfirmed notifications of analog input 10 for
  // one minute, then cancels: without the two optional parameters.
  EXPECT_EQ(encodeSubscribeCOV(15, 18, {0, 10}, 60),
            hex("00 05 0f 05  09 12  1c 0000000a  29 00  39 3c"));
  EXPECT_EQ(encodeSubscribeCOV(16, 18, {0, 10}, std::nullopt),
            hex("00 05 10 05  09 12  1c 0000000a"));
  // Long process identifiers and lifetimes take four octets.
  EXPECT_EQ(encodeSubscribeCOV(1, 0xDEADBEEF, {2, 7}, 86400),
            hex("00 05 01 05  0c deadbeef  1c 00800007  29 00  3b 015180"));
}

// The standard's example: device 4 tells process 18 that analog input 10
// reads 65.0 with no status flags set, for an indefinite subscription.
constexpr const char* example =
    "10 02  09 12  1c 02000004  2c 0000000a  39 00"
    "  4e  09 55 2e 44 42820000 2f  09 6f 2e 82 0400 2f  4f";

TEST(BacnetCOV, NotificationOfTheStandardsExample) {
  auto n = decodeCOVNotification(hex(example));
  ASSERT_TRUE(n) << n.error().message();
  ASSERT_TRUE(n->has_value());
  // The first star opens the Result, the second the optional, so both have to be checked before
  // this line.
  const COVNotification& got = **n;
  EXPECT_EQ(got.processID, 18u);
  EXPECT_EQ(got.device, (ObjectID{8, 4}));
  EXPECT_EQ(got.object, (ObjectID{0, 10}));
  EXPECT_EQ(got.timeRemaining, 0u);
  ASSERT_EQ(got.values.size(), 2u);
  EXPECT_EQ(got.values[0].ref, (PropertyRef{propPresentValue}));
  EXPECT_EQ(got.values[0].values, (std::vector<AppValue>{65.0F}));
  EXPECT_EQ(got.values[0].raw, hex("44 42820000"));
  EXPECT_EQ(got.values[1].ref, (PropertyRef{propStatusFlags}));
  // The first content octet, 04, counts the unused bits, which leaves four flags in the second
  // octet, none of them set.
  EXPECT_EQ(got.values[1].raw, hex("82 0400"));
}

// 09 57 19 08 names property 87 with index 8, and its value 00 is a null, which decodes to
// monostate. The 39 08 after the second value is the priority. It has to be stepped over, or the
// closing tag 4f would not be found.
TEST(BacnetCOV, NotificationWithIndexAndPriority) {
  // An array element and a commanded value's priority, which is skipped.
  auto n =
      decodeCOVNotification(hex("10 02  09 01  1c 02000001  2c 00800003  39 78"
                                "  4e  09 57 19 08 2e 00 2f  09 55 2e 44 41ac0000 2f 39 08  4f"));
  ASSERT_TRUE(n) << n.error().message();
  ASSERT_TRUE(n->has_value());
  ASSERT_EQ((*n)->values.size(), 2u);
  EXPECT_EQ((*n)->values[0].ref, (PropertyRef{propPriorityArray, 8}));
  EXPECT_EQ((*n)->values[0].values, (std::vector<AppValue>{std::monostate{}}));
  EXPECT_EQ((*n)->values[1].values, (std::vector<AppValue>{21.5F}));
  EXPECT_EQ((*n)->timeRemaining, 120u);
}

// Neither a different service nor a message too short to name one is an error, so a receiver can
// pass over such traffic.
TEST(BacnetCOV, OtherServicesAreNoNotification) {
  for (const char* apdu : {"10 00 c4 02000004 22 05c4 91 03 21 0f",  // an I-Am
                           "00 05 0f 05 09 12", "10", ""}) {
    auto n = decodeCOVNotification(hex(apdu));
    ASSERT_TRUE(n) << apdu;
    EXPECT_FALSE(n->has_value()) << apdu;
  }
}

TEST(BacnetCOV, MalformedNotificationsAreRefused) {
  struct Case {
    const char* apdu;
    const char* message;
  };
  // From the header 10 02 on, the message claims to be a notification, so a defect is an error and
  // no longer an empty optional. The cases follow the order of the fields, most of them breaking
  // one step further along. A process identifier of five octets and an object identifier of three
  // are refused for their length. Unlike in the ReadProperty reply, octets after the closing tag
  // are refused as well.
  const Case cases[] = {
      {"10 02", "cov-notification: tag: empty input"},
      {"10 02 19 12", "cov-notification: bad subscriber process identifier tag"},
      {"10 02 0d 05 0102030405", "cov-notification: bad subscriber process identifier tag"},
      {"10 02 09 12 1b 020000", "cov-notification: bad initiating device identifier tag"},
      {"10 02 09 12 1c 00000004 2c 0000000a 39 00 4e 4f",
       "cov-notification: initiating object is not a device (type 0)"},
      {"10 02 09 12 1c 02000004 2c 0000000a 4e", "cov-notification: bad time remaining tag"},
      {"10 02 09 12 1c 02000004 2c 0000000a 39 00 09 55",
       "cov-notification: missing list of values"},
      {"10 02 09 12 1c 02000004 2c 0000000a 39 00 4e 19 55",
       "cov-notification: bad property identifier tag"},
      {"10 02 09 12 1c 02000004 2c 0000000a 39 00 4e 09 55 44 42820000",
       "cov-notification: missing property value"},
      {"10 02 09 12 1c 02000004 2c 0000000a 39 00 4e 09 55 2e 44 4282",
       "cov-notification: value: tag: content truncated (want 4, have 2)"},
      {"10 02 09 12 1c 02000004 2c 0000000a 39 00 4e 09 55 2e 44 42820000 4f",
       "cov-notification: value: misplaced closing tag 4"},
      {"10 02 09 12 1c 02000004 2c 0000000a 39 00 4e 09 55 2e 44 42820000 2f",
       "cov-notification: tag: empty input"},
      {"10 02 09 12 1c 02000004 2c 0000000a 39 00 4e 4f 00",
       "cov-notification: octets after the list of values"},
  };
  for (const Case& c : cases) {
    auto n = decodeCOVNotification(hex(c.apdu));
    ASSERT_FALSE(n) << c.apdu;
    EXPECT_EQ(n.error().message(), c.message) << c.apdu;
  }
}

}  // namespace
}  // namespace korvane::bacnet
