/*
 * Checks how BACnet/IP datagrams are taken apart and built, from the BVLC header through the NPDU
 * to the APDU. Inputs are written as hex text, turned into bytes and decoded, and the bytes left
 * over, the source address or the exact error text are compared. Encoded requests are compared
 * with fixed bytes or sent back through decodeFrame. The last test drives the frame, I-Am,
 * ReadProperty and Error decoders from one table of unreadable inputs, so a reworded message
 * breaks it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "hex.hpp"
#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/bvlc.hpp"
#include "proto/bacnet/npdu.hpp"

namespace korvane::bacnet {
namespace {

using test::hex;

// The headers themselves say how much to skip. In the forwarded row function 0x04 puts six address
// octets behind the four-octet BVLC header, and the length 0x0e counts all 14 octets of the frame.
// In the row with control 0x28, bit 0x20 announces a destination (ff ff, length 0) and bit 0x08 a
// source (00 05, length 1, 07). The hop count ff comes after both, so skipping it right behind the
// destination would misread the source.
TEST(BacnetFrame, UnwrapsTheApdu) {
  struct Case {
    const char* name;
    const char* in;
    // What must remain once both headers are skipped, as hex text.
    const char* apdu;
  } cases[] = {
      {"original unicast", "81 0a 00 0e 01 00 10 08 0a 04 d2 1a 04 d2", "10 08 0a 04 d2 1a 04 d2"},
      {"original broadcast", "81 0b 00 09 01 00 10 00 c4", "10 00 c4"},
      {"forwarded", "81 04 00 0e c0 a8 01 02 ba c0 01 00 10 08", "10 08"},
      {"source behind a router", "81 0a 00 0d 01 08 00 05 01 07 20 01 0f", "20 01 0f"},
      {"destination, source and hop count", "81 0a 00 11 01 28 ff ff 00 00 05 01 07 ff 20 01 0f",
       "20 01 0f"},
      {"destination with address", "81 0a 00 0f 01 24 00 07 02 0a 0b fe 20 01 0f", "20 01 0f"},
      {"priority and reply bits ignored", "81 0a 00 08 01 07 20 01", "20 01"},
  };
  for (const auto& c : cases) {
    auto in = hex(c.in);
    auto apdu = decodeFrame(in);
    ASSERT_TRUE(apdu) << c.name << ": " << apdu.error().message();
    // Copied into a vector so that it compares directly with what hex gives.
    EXPECT_EQ(std::vector<uint8_t>(apdu->begin(), apdu->end()), hex(c.apdu)) << c.name;
  }
}

// Control bit 0x08 announces a source: network 00 05, one MAC octet, then 07, which reads as
// NetAddress{5, {7}}.
TEST(BacnetFrame, TheSourceARouterPutsOnIt) {
  auto routed = decodeFrameWithSource(hex("81 0a 00 0d 01 08 00 05 01 07 20 01 0f"));
  ASSERT_TRUE(routed) << routed.error().message();
  EXPECT_EQ(routed->source, (NetAddress{5, {7}}));
  auto local = decodeFrameWithSource(hex("81 0a 00 08 01 00 20 01"));
  ASSERT_TRUE(local);
  // Control 0x00 carries no source, which is an empty optional and not an error.
  EXPECT_EQ(local->source, std::nullopt);

  // What no router sends: no network, every network, a MAC of no octets or of too many.
  const std::pair<const char*, const char*> refused[] = {
      {"81 0a 00 0d 01 08 00 00 01 07 20 01 0f", "npdu: source network 0 names no network"},
      {"81 0a 00 0d 01 08 ff ff 01 07 20 01 0f", "npdu: source network 65535 names no network"},
      {"81 0a 00 0c 01 08 00 05 00 20 01 0f", "npdu: source MAC of 0 octets (want 1-18)"},
      {"81 0a 00 1f 01 08 00 05 13 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 20 01 "
       "0f",
       "npdu: source MAC of 19 octets (want 1-18)"},
      {"81 0a 00 0c 01 08 00 05 ff 07 20 01", "npdu: truncated source address"},
  };
  // Truncation is reported before the 1-18 limit: the last row claims 0xff MAC octets with three
  // left, and the message is about the missing octets. The row with 0x13 brings all its 19 octets
  // and so reaches the limit.
  for (const auto& [in, message] : refused) {
    auto got = decodeFrameWithSource(hex(in));
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().message(), message);
  }

  // A request to a device behind a router carries its DNET, DADR and a hop count.
  EXPECT_EQ(encodeNPDU(true, hex("00 05 01 0c"), NetAddress{5, {3}}),
            hex("01 24 00 05 01 03 ff 00 05 01 0c"));
  // The first argument sets control bit 0x04, so false gives 0x20 here where true gave 0x24 above.
  // An empty MAC is written as length 0, with the hop count ff still behind it.
  EXPECT_EQ(encodeNPDU(false, hex("10 08"), NetAddress{globalNetwork, {}}),
            hex("01 20 ff ff 00 ff 10 08"));
}

// Three spellings are read: one decimal octet, pairs of hex digits after 0x, and two-digit hex
// groups between colons.
TEST(BacnetFrame, MACAddressesBothWays) {
  EXPECT_EQ(parseMAC("5"), (std::vector<uint8_t>{5}));
  EXPECT_EQ(parseMAC("0x0a0b"), (std::vector<uint8_t>{10, 11}));
  EXPECT_EQ(parseMAC("c0:a8:01:02:ba:c0"), (std::vector<uint8_t>{0xc0, 0xa8, 1, 2, 0xba, 0xc0}));
  // Refused in turn: no text, a number above one octet, a prefix without digits, an odd number of
  // digits, a one-digit group, an empty group, a letter and a sign.
  for (const char* bad : {"", "256", "0x", "0xabc", "c0:a", "c0::a8", "x", "-1"}) {
    EXPECT_EQ(parseMAC(bad), std::nullopt) << bad;
  }
  // A single octet is written in decimal and a longer address in colon form; both are spellings
  // that parseMAC reads back.
  EXPECT_EQ(macText(std::vector<uint8_t>{5}), "5");
  EXPECT_EQ(macText(std::vector<uint8_t>{0xc0, 0xa8, 1, 2, 0xba, 0xc0}), "c0:a8:01:02:ba:c0");
}

// The round trip covers the two headers, since the APDU is compared as plain bytes and not
// decoded. 4194303 is 0x3FFFFF, the largest number that fits 22 bits.
TEST(BacnetFrame, EncodedRequestsDecodeBack) {
  auto apdu = encodeReadProperty(42, 0, 4194303, 77, 3);
  auto dg = encodeBVLC(bvlcOriginalUnicastNPDU, encodeNPDU(true, apdu));
  auto back = decodeFrame(dg);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(std::vector<uint8_t>(back->begin(), back->end()), apdu);
}

// Every message the decoders give for an unreadable datagram or APDU.
TEST(BacnetDecoders, Messages) {
  using Decoder = std::function<std::optional<Error>(std::span<const uint8_t>)>;
  // The decoders return different result types, so each is wrapped into one signature that keeps
  // just the error. The decoder is captured by value because the wrapper outlives this call.
  auto errorOf = [](auto decode) -> Decoder {
    return [decode](std::span<const uint8_t> in) -> std::optional<Error> {
      auto r = decode(in);
      // A decoder that accepts bad input gives nullopt, which the has_value check in the loop
      // below turns into a failure.
      if (r) return std::nullopt;
      return r.error();
    };
  };
  const Decoder frame = errorOf(decodeFrame);
  const Decoder iAm = errorOf(decodeIAm);
  const Decoder ack = errorOf(decodeReadPropertyACK);
  const Decoder errorPdu = errorOf(decodeError);

  // The prefix names the layer that refused. An I-Am whose first item is c4 00 80 00 35 holds
  // 0x00800035, whose upper ten bits are 2, hence type 2; when the first item is an unsigned
  // instead, the message says type 0.
  struct Case {
    // Refers to one of the four wrappers above, which must stay named variables that live as long
    // as the table.
    const Decoder& decode;
    const char* in;
    const char* want;
  } cases[] = {
      {frame, "", "bvlc: frame too short (0 bytes)"},
      {frame, "81 0a 00", "bvlc: frame too short (3 bytes)"},
      {frame, "82 0a 00 04", "bvlc: not BACnet/IP (type 0x82)"},
      {frame, "81 0a 00 09 01 00 10", "bvlc: length field 9 != frame size 7"},
      {frame, "81 0a 00 04 01 00 10 08", "bvlc: length field 4 != frame size 8"},
      {frame, "81 04 00 08 c0 a8 01 01", "bvlc: forwarded-NPDU too short"},
      {frame, "81 00 00 06 00 00", "bvlc: unsupported function 0x00"},
      {frame, "81 0c 00 04", "bvlc: unsupported function 0x0c"},
      {frame, "81 0a 00 04", "npdu: too short (0 bytes)"},
      {frame, "81 0a 00 05 01", "npdu: too short (1 bytes)"},
      {frame, "81 0a 00 06 02 00", "npdu: unsupported version 0x02"},
      {frame, "81 0a 00 07 01 80 00", "npdu: network-layer message, no APDU"},
      {frame, "81 0a 00 08 01 20 ff ff", "npdu: truncated destination address"},
      {frame, "81 0a 00 0b 01 20 ff ff 03 01 02", "npdu: truncated destination address"},
      {frame, "81 0a 00 08 01 08 00 05", "npdu: truncated source address"},
      {frame, "81 0a 00 0a 01 08 00 05 02 0a", "npdu: truncated source address"},
      {frame, "81 0a 00 06 01 04", "npdu: no APDU payload"},
      {frame, "81 0a 00 09 01 20 ff ff 00", "npdu: no APDU payload"},
      {frame, "81 0a 00 0a 01 20 ff ff 00 ff", "npdu: no APDU payload"},

      {iAm, "10 00 c4 00 80 00 35 22 05 c4 91 00 21 0f", "i-am: object is not a device (type 2)"},
      {iAm, "10 00 21 05 22 05 c4 91 00 21 0f", "i-am: object is not a device (type 0)"},
      {iAm, "10 00", "i-am: tag: empty input"},
      {iAm, "10 00 c4 02 00", "i-am: tag: content truncated (want 4, have 2)"},
      {iAm, "10 00 c3 02 00 04", "i-am: objectid: want 4 bytes, got 3"},
      {iAm, "10 00 c4 02 00 04 d2 22 05 c4 91", "i-am: tag: content truncated (want 1, have 0)"},
      {iAm, "10 00 c4 02 00 04 d2 22 05 c4 91 00", "i-am: tag: empty input"},

      {ack, "30 01", "readproperty-ack: not a ComplexACK"},
      {ack, "20 01 0c", "readproperty-ack: not a ComplexACK"},
      {ack, "30 01 0f 0c 00 80 00 35", "readproperty-ack: unexpected service 15"},
      {ack, "30 01 0c", "readproperty-ack: bad object identifier tag"},
      {ack, "30 01 0c 1c 00 80 00 35", "readproperty-ack: bad object identifier tag"},
      {ack, "30 01 0c 0b 00 80 00 19 55", "readproperty-ack: bad object identifier tag"},
      {ack, "30 01 0c c4 00 80 00 35 19 55", "readproperty-ack: bad object identifier tag"},
      {ack, "30 01 0c 0c 00 80 00", "readproperty-ack: bad object identifier tag"},
      {ack, "30 01 0c 0c 00 80 00 35", "readproperty-ack: bad property identifier tag"},
      {ack, "30 01 0c 0c 00 80 00 35 29 55", "readproperty-ack: bad property identifier tag"},
      {ack, "30 01 0c 0c 00 80 00 35 19", "readproperty-ack: bad property identifier tag"},
      {ack, "30 01 0c 0c 00 80 00 35 19 55", "readproperty-ack: tag: empty input"},
      {ack, "30 01 0c 0c 00 80 00 35 19 55 29",
       "readproperty-ack: tag: content truncated (want 1, have 0)"},
      {ack, "30 01 0c 0c 00 80 00 35 19 55 29 00", "readproperty-ack: tag: empty input"},
      {ack, "30 01 0c 0c 00 80 00 35 19 55 4e 3f", "readproperty-ack: missing opening value tag"},
      {ack, "30 01 0c 0c 00 80 00 35 19 55 3f", "readproperty-ack: missing opening value tag"},
      {ack, "30 01 0c 0c 00 80 00 35 19 55 36 3f", "readproperty-ack: missing opening value tag"},
      {ack, "30 01 0c 0c 00 80 00 35 19 55 3e 44 41 a4 00 00",
       "readproperty-ack: value: tag: empty input"},
      {ack, "30 01 0c 0c 00 80 00 35 19 55 3e 44 41 a4 00 00 4f",
       "readproperty-ack: value: misplaced closing tag 4"},
      // A nested closing tag 3 does not end the value list.
      {ack, "30 01 0c 0c 00 80 00 35 19 55 3e 3e 44 41 a4 00 00 3f",
       "readproperty-ack: value: tag: empty input"},
      {ack, "30 01 0c 0c 00 80 00 35 19 55 3e 44 41 a4",
       "readproperty-ack: value: tag: content truncated (want 4, have 2)"},
      {ack, "30 01 0c 0c 00 80 00 35 19 55 3e 43 41 a4 00 3f",
       "readproperty-ack: value: real: want 4 bytes, got 3"},
      {ack, "30 01 0c 0c 00 80 00 35 19 55 3e 25 fe 00",
       "readproperty-ack: value: tag: truncated 16-bit length"},

      {errorPdu, "50 01", "error-pdu: not an Error PDU"},
      {errorPdu, "30 01 0c 91 02 91 20", "error-pdu: not an Error PDU"},
      {errorPdu, "50 01 0c", "error-pdu: tag: empty input"},
      {errorPdu, "50 01 0c 91", "error-pdu: tag: content truncated (want 1, have 0)"},
      {errorPdu, "50 01 0c 91 02", "error-pdu: tag: empty input"},
      {errorPdu, "50 01 0c 0e", "error-pdu: tag: empty input"},
      {errorPdu, "50 01 0c 91 02 0f 95", "error-pdu: tag: truncated extended length"},
  };
  for (const auto& c : cases) {
    auto in = hex(c.in);
    auto err = c.decode(in);
    // Rows have no names, so the input itself identifies a failing one. The assertion must come
    // before err is dereferenced.
    ASSERT_TRUE(err.has_value()) << c.in;
    EXPECT_EQ(err->message(), c.want) << c.in;
  }
}

}  // namespace
}  // namespace korvane::bacnet
