/*
 * Checks the ReadPropertyMultiple service in both directions: access specifications are encoded
 * and compared octet by octet, and acknowledgements are decoded into one result per object, each
 * with its properties. A property result holds either values or an error, so one failed property
 * leaves the others readable. Malformed acknowledgements must be refused as a whole, with the
 * exact message.
 */
#include "proto/bacnet/rpm.hpp"

#include <gtest/gtest.h>

#include "proto/objectref.hpp"
#include "unit/proto/bacnet/hex.hpp"

namespace korvane::bacnet {
namespace {

using test::hex;

// The standard's worked example: present-value of analog inputs 33, 50 and
// 35, invoke ID 2; analog input 50 does not exist.
const std::vector<ReadAccessSpec> example = {
    {{0, 33}, {{propPresentValue}}},
    {{0, 50}, {{propPresentValue}}},
    {{0, 35}, {{propPresentValue}}},
};

// After the four header octets each object is 0c with its four-octet identifier, then its
// properties between 1e and 1f. Property 85 is 09 55.
TEST(BacnetReadPropertyMultiple, RequestOfTheWorkedExample) {
  // The example announces 1024 octets (0x04); we announce 1476 (0x05).
  EXPECT_EQ(encodeReadPropertyMultiple(2, example),
            hex("00 05 02 0e  0c 00000021 1e 09 55 1f  0c 00000032 1e 09 55 1f"
                "  0c 00000023 1e 09 55 1f"));
  // Array indexes and several properties of one object.
  const ReadAccessSpec list[] = {{{8, 1234}, {{propObjectList, 1}, {propObjectList, 300}}},
                                 {{2, 7}, {{propObjectName}, {propUnits}}}};
  // An index adds context tag 1 in its shortest form: 1 becomes 19 01, while 300 is 0x012c and
  // needs two octets, 1a 01 2c. Without an index that tag is left out, as for 4d and 75.
  EXPECT_EQ(encodeReadPropertyMultiple(9, list),
            hex("00 05 09 0e  0c 020004d2 1e 09 4c 19 01 09 4c 1a 01 2c 1f"
                "  0c 00800007 1e 09 4d 09 75 1f"));
}

// Values stand between 4e and 4f, an error between 5e and 5f. In the second object the 1f after 91
// is the error code 31, not the closing tag of the result list, so the decoder has to go by tag
// lengths and cannot search for closing octets.
TEST(BacnetReadPropertyMultiple, AcknowledgementOfTheWorkedExample) {
  auto results =
      decodeReadPropertyMultipleACK(hex("30 02 0e"
                                        "  0c 00000021 1e 29 55 4e 44 42293333 4f 1f"
                                        "  0c 00000032 1e 29 55 5e 91 01 91 1f 5f 1f"
                                        "  0c 00000023 1e 29 55 4e 44 43d9d99a 4f 1f"));
  ASSERT_TRUE(results) << results.error().message();
  // Must stop the test on a mismatch, because the results are indexed below.
  ASSERT_EQ(results->size(), 3u);
  const ReadAccessResult& ai33 = (*results)[0];
  EXPECT_EQ(ai33.object, (ObjectID{0, 33}));
  ASSERT_EQ(ai33.properties.size(), 1u);
  // An index of -1 means that the acknowledgement carried no array index.
  EXPECT_EQ(ai33.properties[0].ref, (PropertyRef{propPresentValue, -1}));
  EXPECT_EQ(ai33.properties[0].values, std::vector<AppValue>{42.3f});
  EXPECT_FALSE(ai33.properties[0].error);
  // An unknown object is a per-property error, not an Error PDU.
  const PropertyResult& ai50 = (*results)[1].properties.at(0);
  ASSERT_TRUE(ai50.error);
  // 91 01 is class 1, object, and 91 1f is code 31, unknown-object.
  EXPECT_EQ(ai50.error->message(), "bacnet error: class=object code=unknown-object");
  EXPECT_TRUE(ai50.values.empty());
  EXPECT_EQ((*results)[2].properties.at(0).values, std::vector<AppValue>{435.7f});
}

// Three elements of one object's list, told apart by index tags 39 02, 39 03 and 39 04, with a
// plain, a constructed and an empty value.
TEST(BacnetReadPropertyMultiple, ArrayIndexesAndConstructedValues) {
  auto results =
      decodeReadPropertyMultipleACK(hex("30 07 0e  0c 020004d2 1e  29 4c 39 02 4e c4 00800007 4f"
                                        "  29 4c 39 03 4e 4e 21 01 4f 4f  29 4c 39 04 4e 4f 1f"));
  ASSERT_TRUE(results) << results.error().message();
  const auto& props = (*results)[0].properties;
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].ref, (PropertyRef{propObjectList, 2}));
  EXPECT_EQ(props[0].values, (std::vector<AppValue>{ObjectID{2, 7}}));
  // A nested [4] inside the value does not end it.
  EXPECT_EQ(props[1].values.size(), 3u);
  // 4e directly followed by 4f is a valid value with no entries.
  EXPECT_TRUE(props[2].values.empty());
}

// One bad spot refuses the whole acknowledgement, even where an earlier value was readable.
// Messages with "value:" come from inside the 4e list, the others from the structure around it.
// Octet 0x38 differs from 0x30 by bit 0x08, which marks a segmented reply, and that is refused
// before the service is looked at.
TEST(BacnetReadPropertyMultiple, HostileAcknowledgementsAreRefused) {
  const struct {
    const char* apdu;
    const char* message;
  } cases[] = {
      {"20 02 0e", "readpropertymultiple-ack: not a ComplexACK"},
      {"30 02", "readpropertymultiple-ack: not a ComplexACK"},
      {"38 02 00 05 0e", "readpropertymultiple-ack: segmented acknowledgement"},
      {"30 02 0c", "readpropertymultiple-ack: unexpected service 12"},
      {"30 02 0e 1c 00000021", "readpropertymultiple-ack: bad object identifier tag"},
      {"30 02 0e 0b 000021", "readpropertymultiple-ack: bad object identifier tag"},
      {"30 02 0e 0c 00000021 29 55", "readpropertymultiple-ack: missing list of results"},
      {"30 02 0e 0c 00000021 1e 4e", "readpropertymultiple-ack: bad property identifier tag"},
      {"30 02 0e 0c 00000021 1e 29 55 44 42293333",
       "readpropertymultiple-ack: missing property value or error"},
      // The value list or the results run past the end.
      {"30 02 0e 0c 00000021 1e 29 55 4e 44 42293333",
       "readpropertymultiple-ack: value: tag: empty input"},
      {"30 02 0e 0c 00000021 1e 29 55 4e 44 4229",
       "readpropertymultiple-ack: value: tag: content truncated (want 4, have 2)"},
      {"30 02 0e 0c 00000021 1e 29 55 4e 75 fe 00",
       "readpropertymultiple-ack: value: tag: truncated 16-bit length"},
      {"30 02 0e 0c 00000021 1e", "readpropertymultiple-ack: tag: empty input"},
      // Wrong nesting: the value closed by [5], an error closed by [4].
      {"30 02 0e 0c 00000021 1e 29 55 4e 44 42293333 5f 1f",
       "readpropertymultiple-ack: value: misplaced closing tag 5"},
      {"30 02 0e 0c 00000021 1e 29 55 5e 91 01 91 1f 4f 1f",
       "readpropertymultiple-ack: missing closing error tag"},
      {"30 02 0e 0c 00000021 1e 29 55 5e 21 01 91 1f 5f 1f",
       "readpropertymultiple-ack: error class and code must be enumerated"},
      {"30 02 0e 0c 00000021 1e 29 55 4e 44 42293333 4f 2f",
       "readpropertymultiple-ack: bad property identifier tag"},
      {"30 02 0e 0c 00000021 1e 29 55 4e 44 42293333 4f",
       "readpropertymultiple-ack: tag: empty input"},
      {"30 02 0e 0c 00000021 1e 29 55 4e 45 03 42293333 4f 1f",
       "readpropertymultiple-ack: value: real: want 4 bytes, got 3"},
  };
  for (const auto& c : cases) {
    auto got = decodeReadPropertyMultipleACK(hex(c.apdu));
    // Must come before error() is read, since an accepted input has none.
    ASSERT_FALSE(got) << c.apdu;
    EXPECT_EQ(got.error().message(), c.message) << c.apdu;
  }
}

}  // namespace
}  // namespace korvane::bacnet
