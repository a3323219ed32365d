/*
 * Checks BACnet application messages octet by octet: requests are encoded and compared with hex
 * dumps, and replies given as hex are decoded and compared field by field. Two requests are also
 * wrapped in their network and link headers to check a complete datagram. Decoding separates a
 * message of another kind, which is no error, from a decoded one. Errors sent by a device must
 * stay recognisable after being wrapped in other errors.
 */
#include "proto/bacnet/apdu.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"
#include "proto/bacnet/bvlc.hpp"
#include "proto/bacnet/npdu.hpp"

namespace korvane::bacnet {
namespace {

using test::hex;

// Builds from the inside out, as the BVLC header holds the total length: 0x0e, or 14 octets, for
// the Who-Is below. The flag shows up as 04 instead of 00 in the second NPDU octet.
std::vector<uint8_t> datagram(bool expectingReply, const std::vector<uint8_t>& apdu) {
  return encodeBVLC(bvlcOriginalUnicastNPDU, encodeNPDU(expectingReply, apdu));
}

// The instance is sent as both the low and the high limit, so one device is addressed. 1234 takes
// two octets (04 d2), 4194302 takes three.
TEST(BacnetRequests, WhoIsDatagram) {
  EXPECT_EQ(datagram(false, encodeWhoIs(1234)), hex("81 0a 00 0e 01 00 10 08 0a 04 d2 1a 04 d2"));
  EXPECT_EQ(encodeWhoIs(4194302), hex("10 08 0b 3f ff fe 1b 3f ff fe"));
}

TEST(BacnetRequests, ReadPropertyDatagram) {
  // An object is packed as type * 2^22 + instance, so type 2, instance 53 gives 00 80 00 35. Index
  // -1 leaves the array index out, whereas 0 is a real index and is sent as 29 00.
  EXPECT_EQ(datagram(true, encodeReadProperty(1, 2, 53, 85, -1)),
            hex("81 0a 00 11 01 04 00 05 01 0c 0c 00 80 00 35 19 55"));
  EXPECT_EQ(encodeReadProperty(255, 8, 1234, 76, 0), hex("00 05 ff 0c 0c 02 00 04 d2 19 4c 29 00"));
  EXPECT_EQ(encodeReadProperty(7, 8, 1234, 76, 300),
            hex("00 05 07 0c 0c 02 00 04 d2 19 4c 2a 01 2c"));
}

TEST(BacnetIAm, Decodes) {
  auto apdu = hex("10 00 c4 02 00 04 d2 22 05 c4 91 03 21 0f ee");  // trailing octet ignored
  auto iam = decodeIAm(apdu);
  ASSERT_TRUE(iam) << iam.error().message();
  ASSERT_TRUE(iam->has_value());
  EXPECT_EQ((*iam)->device, (ObjectID{8, 1234}));
  EXPECT_EQ((*iam)->maxAPDU, 1476u);
  EXPECT_EQ((*iam)->segmentation, 3u);
  EXPECT_EQ((*iam)->vendorID, 15u);
}

// Success with an empty optional means "not an I-Am". This holds for empty and cut-off input as
// well.
TEST(BacnetIAm, OtherApdusAreNotAnIAm) {
  for (const char* in : {"", "10", "10 08 0a 04 d2 1a 04 d2", "20 01 0f", "30 00 00", "00 00"}) {
    auto apdu = hex(in);
    auto iam = decodeIAm(apdu);
    ASSERT_TRUE(iam) << in;
    EXPECT_FALSE(iam->has_value()) << in;
  }
}

TEST(BacnetReadPropertyAck, Decodes) {
  // The raw octets are those between the opening tag 3e and the closing tag 3f, without the tags.
  // Octets after 3f are ignored. Inside a nested tag the type of a context-tagged value is
  // unknown, so it is kept as a RawValue.
  struct Case {
    const char* name;
    const char* in;
    ObjectID object;
    uint32_t property;
    int64_t arrayIndex;
    const char* raw;
    std::vector<AppValue> values;
  } cases[] = {
      {"real present value",
       "30 01 0c 0c 00 80 00 35 19 55 3e 44 41 a4 00 00 3f",
       {2, 53},
       85,
       -1,
       "44 41 a4 00 00",
       {20.5f}},
      {"object-list count",
       "30 02 0c 0c 02 00 04 d2 19 4c 29 00 3e 21 05 3f",
       {8, 1234},
       76,
       0,
       "21 05",
       {uint64_t{5}}},
      {"empty list", "30 01 0c 0c 00 80 00 35 19 55 3e 3f", {2, 53}, 85, -1, "", {}},
      {"several values, nested tags, trailing octets",
       "30 09 0c 0c 02 00 00 01 19 4c 3e c4 00 00 00 01 c4 00 80 00 02 5e 09 01 5f 3f 00 ff",
       {8, 1},
       76,
       -1,
       "c4 00 00 00 01 c4 00 80 00 02 5e 09 01 5f",
       {ObjectID{0, 1}, ObjectID{2, 2}, Opening{5}, RawValue{0, {1}, true}, Closing{5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto apdu = hex(c.in);
    auto ack = decodeReadPropertyACK(apdu);
    ASSERT_TRUE(ack) << ack.error().message();
    EXPECT_EQ(ack->object, c.object);
    EXPECT_EQ(ack->property, c.property);
    EXPECT_EQ(ack->arrayIndex, c.arrayIndex);
    EXPECT_EQ(ack->raw, hex(c.raw));
    EXPECT_EQ(ack->values, c.values);
  }
}

TEST(BacnetErrorPdu, DecodesIntoAnErrorFoundThroughWrapping) {
  // Class and code numbers without a known name are printed as "class-9" and "code-250". In the
  // last case the pair sits between the tags 0e and 0f and must decode the same way.
  struct Case {
    const char* in;
    BACnetError want;
    const char* message;
  } cases[] = {
      {"50 01 0c 91 02 91 20", {12, 2, 32}, "bacnet error: class=property code=unknown-property"},
      {"50 01 0c 91 09 91 fa", {12, 9, 250}, "bacnet error: class=class-9 code=code-250"},
      {"50 07 08 0e 91 02 91 2a 0f",
       {8, 2, 42},
       "bacnet error: class=property code=invalid-array-index"},
  };
  for (const auto& c : cases) {
    auto apdu = hex(c.in);
    auto err = decodeError(apdu);
    ASSERT_TRUE(err) << c.in << ": " << err.error().message();
    EXPECT_EQ(err->Service, c.want.Service);
    EXPECT_EQ(err->Class, c.want.Class);
    EXPECT_EQ(err->Code, c.want.Code);
    EXPECT_EQ(err->message(), c.message);

    Error wrapped = wrapf(err->toError(), "after 3 attempts");
    EXPECT_EQ(wrapped.message(), std::string("after 3 attempts: ") + c.message);
    // Looks through the added text for the typed error, so callers can still act on its code.
    const BACnetError* found = wrapped.as<BACnetError>();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Code, c.want.Code);
  }
}

// Input too short to hold a reason gives 0 instead of reading past the end.
TEST(BacnetRejectAbort, ReasonIsTheThirdOctet) {
  EXPECT_EQ(rejectReason(hex("60 01 09")), 9);
  EXPECT_EQ(rejectReason(hex("70 01 04")), 4);
  EXPECT_EQ(rejectReason(hex("60 01")), 0);
  EXPECT_EQ(rejectReason({}), 0);
}

}  // namespace
}  // namespace korvane::bacnet
