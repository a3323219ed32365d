/*
 * Tests reading a device's identification objects at three levels: decoding one reply, working out
 * a serial frame's length from its first bytes, and a client that collects pages from a scripted
 * TCP device. All three build their replies with the same page helper, then cut, alter or wrap
 * them.
 */
#include "proto/modbus/ident.hpp"

#include <gtest/gtest.h>

#include "proto/modbus/client.hpp"
#include "unit/proto/modbus/scripted_device.hpp"

namespace korvane::modbus {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;

// A page: function, MEI type, code, conformity, more follows, next, count, objects.
Bytes page(uint8_t code, bool more, uint8_t next,
           const std::vector<std::pair<uint8_t, std::string>>& objs) {
  Bytes b{0x2B,
          0x0E,
          code,
          0x01,
          static_cast<uint8_t>(more ? 0xFF : 0),
          next,
          static_cast<uint8_t>(objs.size())};
  // Each object is its id, a one-byte length and the text, so a text must stay within 255 bytes
  // for the length to be right.
  for (const auto& [id, text] : objs) {
    b.push_back(id);
    b.push_back(static_cast<uint8_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
  }
  return b;
}

TEST(DecodeIdentReply, ReadsEveryObjectAndRefusesLengthsPastTheEnd) {
  auto ok = decodeIdentReply(1, page(1, true, 2, {{0, "Acme"}, {1, "AM-200"}}));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(ok->moreFollows);
  EXPECT_EQ(ok->nextObject, 2);
  EXPECT_EQ(ok->objects, (IdentObjects{{0, "Acme"}, {1, "AM-200"}}));

  // Seven header bytes come first, so index 7 is the first object's id and index 8 its length. The
  // whole page is 7 + 2 + 4 = 13 bytes, the size the messages name.
  Bytes longText = page(1, false, 0, {{0, "Acme"}});
  longText[8] = 40;  // the vendor name claims 40 bytes
  Bytes moreObjects = page(1, false, 0, {{0, "Acme"}});
  // Index 6 is the object count; with only one object present, decoding must stop at the second.
  moreObjects[6] = 3;
  const std::pair<Bytes, std::string> bad[] = {
      {{0xAB, 0x02}, "modbus exception (FC2B): code 2 (Illegal Data Address)"},
      {{0x2B, 0x0E, 0x01}, "device identification reply too short or not one (3 bytes)"},
      {page(2, false, 0, {}), "device identification reply for code 2, asked 1"},
      {longText, "device identification object 0 runs past the reply's 13 bytes"},
      {moreObjects, "device identification object 1 runs past the reply's 13 bytes"},
  };
  for (const auto& [reply, message] : bad) {
    auto got = decodeIdentReply(1, reply);
    ASSERT_FALSE(got) << message;
    EXPECT_EQ(got.error().message(), message);
  }
}

TEST(IdentFrameLength, FollowsTheObjectsLengths) {
  Bytes frame{7};
  const Bytes p = page(1, false, 0, {{0, "Acme"}, {1, "X"}});
  frame.insert(frame.end(), p.begin(), p.end());
  frame.insert(frame.end(), {0xAA, 0xBB});  // the CRC
  // Zero means the length can't be told yet. The unit byte, seven header bytes and the first
  // object's id make 9 bytes, still without a length.
  for (size_t have = 0; have < 9; ++have) {
    EXPECT_EQ(identFrameLength(std::span(frame).first(have)), 0u) << have;
  }
  EXPECT_EQ(identFrameLength(std::span(frame).first(15)), 0u);  // the second object's head
  // Byte 16 is the second object's length, 1, so the total is known before the rest arrives: 16 +
  // 1 text byte + 2 CRC bytes = 19.
  EXPECT_EQ(identFrameLength(std::span(frame).first(16)), frame.size());
  EXPECT_EQ(identFrameLength(frame), frame.size());
}

// A device that never stops saying "more follows" ends after a bound, one
// that names the same next object again at once; regular objects a device
// refuses leave the basic ones.
TEST(ReadIdentification, FollowsMoreFollowsWithinABound) {
  const struct {
    std::function<Bytes(uint8_t code, uint8_t first)> device;
    std::string want;  // the objects, or the error
  } cases[] = {
      {[](uint8_t code, uint8_t first) {
         if (code == 2) return Bytes{0xAB, 0x03};
         return first == 0 ? page(1, true, 1, {{0, "Acme"}}) : page(1, false, 0, {{1, "AM-200"}});
       },
       "{Acme AM-200}"},
      {[](uint8_t code, uint8_t first) {
         // The next object differs on each page, so only the page limit can end this exchange.
         return page(code, true, static_cast<uint8_t>(first + 1), {{first, "x"}});
       },
       "device identification: still \"more follows\" after 8 pages"},
      {[](uint8_t code, uint8_t) {
         return page(code, true, 1, {{0, "Acme"}});
       },
       "device identification: \"more follows\" from object 1 again"},
  };
  for (const auto& c : cases) {
    testing::TcpDevice dev([&](const Bytes& adu) {
      // After the seven-byte TCP header come the function and MEI type, which puts the code at
      // index 9 and the first object at 10.
      const Bytes reply = c.device(adu[9], adu[10]);
      // The transaction id and unit are copied from the request so that the client accepts the
      // reply; the length counts the unit byte as well, hence the + 1.
      Bytes out{adu[0], adu[1], 0, 0, 0, static_cast<uint8_t>(reply.size() + 1), adu[6]};
      out.insert(out.end(), reply.begin(), reply.end());
      return out;
    });
    Client client;
    const Context ctx = Context::background().withTimeout(10s);
    ASSERT_TRUE(client.Open(ctx, dev.uri("timeout=500ms")));
    auto got = client.ReadIdentification(ctx);
    // Success and failure are both reduced to text, so one column can hold either outcome.
    EXPECT_EQ(got ? proto::decodedText(identDecoded(*got)) : got.error().message(), c.want);
    EXPECT_TRUE(client.Close());
  }
}

}  // namespace
}  // namespace korvane::modbus
