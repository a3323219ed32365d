/*
 * Takes meter telegrams from raw bytes to records and checks each layer on the way.
 * readLinkFrame() checks and strips the link CRCs, then decodeTelegram() handles transport,
 * encryption and records with the help of a DecodeState. That state holds a pointer to the keys
 * and the record formats learned so far, so the key ring must outlive it and the order of
 * telegrams sharing a state matters. A telegram that cannot be read still yields a Telegram, with
 * the reason in Result and Why and no Frame.
 */
#include "proto/wmbus/telegram.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/text.hpp"
#include "proto/mbus_app/records.hpp"
#include "unit/proto/wmbus/hex.hpp"

namespace korvane::wmbus {
namespace {

using test::block;
using test::hex;

struct Vector {
  std::string name, key, telegram, plaintext;
};

// The published worked examples, each decrypted independently before it was written down.
std::map<std::string, Vector> vectors() {
  // Each row needs at least five tab-separated columns, because columns 0, 2, 3 and 4 are picked
  // by position below.
  std::ifstream in(std::string(KORVANE_TEST_DATA) + "/wmbus/vectors.tsv");
  std::map<std::string, Vector> out;
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    for (size_t pos = 0;;) {
      const size_t tab = line.find('\t', pos);
      // On the last column tab is npos, and substr() cuts the oversized count down to the rest of
      // the line. Empty columns are kept, so the positions hold.
      cols.push_back(line.substr(pos, tab - pos));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    out[cols[0]] = {cols[0], cols[2], cols[3], cols[4]};
  }
  return out;
}

// Runs both layers and records a test failure if either returns an error. An outcome such as NoKey
// or Failed is not an error here: it arrives in the returned Telegram for the caller to check.
Telegram decode(std::span<const uint8_t> bytes, DecodeState& state) {
  auto link = readLinkFrame(bytes);
  EXPECT_TRUE(link) << link.error().message();
  auto t = decodeTelegram(*link, state);
  EXPECT_TRUE(t) << t.error().message();
  return *t;
}

// Starts with no learned formats on each call, so one telegram cannot help decode the next.
Telegram decodeWith(std::string_view telegram, const KeyRing& keys) {
  DecodeState state{.Keys = &keys, .Formats = {}};
  return decode(hex(telegram), state);
}

// The meter each vector's key belongs to, and the records its plaintext holds.
struct Expected {
  std::string meter;
  Security security;
  size_t recordsFrom;  // where the records start in the plaintext
};

const std::map<std::string, Expected> kExpected = {
    {"oms-mode5-short-tpl", {"12345678", Security::Mode5, 0}},
    {"oms-mode5-long-tpl", {"55667788", Security::Mode5, 0}},
    {"cen-mode7-afl", {"12345678", Security::Mode7, 0}},
    // The ELL plaintext: the payload CRC, CI 78, then the records.
    {"ell-aes-ctr", {"27343111", Security::ELLCTR, 3}},
};

TEST(Telegram, EveryPublishedVectorDecodesToItsPlaintextRecords) {
  const auto all = vectors();
  // The four rows of kExpected and the wrong-key vector, which has a test of its own.
  ASSERT_EQ(all.size(), 5u);
  for (const auto& [name, want] : kExpected) {
    SCOPED_TRACE(name);
    const Vector& v = all.at(name);
    KeyRing keys;
    keys.add(want.meter, block(v.key));
    const Telegram t = decodeWith(v.telegram, keys);
    // Must stop the test here on failure, since Frame is null for a telegram that was not decoded
    // and is dereferenced below.
    ASSERT_EQ(t.Result, Outcome::Decoded) << t.Why;
    EXPECT_EQ(t.Encryption, want.security);
    EXPECT_EQ(t.MeterID, want.meter);
    const auto plain = hex(v.plaintext);
    // The known plaintext goes through the same record parser, so a difference points at
    // decryption or at where the records start, not at the parsing of values.
    EXPECT_EQ(t.Frame->Records,
              mbus::parseRecords(std::span<const uint8_t>(plain).subspan(want.recordsFrom)));
    // Two empty lists would compare equal above; this rules that out.
    EXPECT_FALSE(t.Frame->Records.empty());
  }
}

TEST(Telegram, TheModeFiveExampleReadsAsPublished) {
  KeyRing keys;
  keys.add("12345678", block("0102030405060708090A0B0C0D0E0F11"));
  const Telegram t = decodeWith(vectors().at("oms-mode5-short-tpl").telegram, keys);
  ASSERT_EQ(t.Result, Outcome::Decoded);
  EXPECT_EQ(t.Frame->ID, "12345678");
  EXPECT_EQ(t.Frame->Manufacturer, "ELS");
  EXPECT_EQ(t.Frame->Medium, "gas");
  EXPECT_EQ(t.AccessNo, 0x2A);
  ASSERT_EQ(t.Frame->Records.size(), 3u);
  EXPECT_EQ(t.Frame->Records[0].Quantity, "volume");
  EXPECT_EQ(std::get<double>(t.Frame->Records[0].Value), 28504.27);
  EXPECT_EQ(std::get<std::string>(t.Frame->Records[1].Value), "2008-05-31T23:50");
}

TEST(Telegram, AWrongKeyIsRefusedByEachModesCheckAndAMissingKeyIsSaid) {
  const auto all = vectors();
  for (const auto& [name, want] : kExpected) {
    SCOPED_TRACE(name);
    AESKey wrong = block(all.at(name).key);
    // One flipped bit in the last key byte is enough: the result must be WrongKey, never records
    // made of garbage.
    wrong[15] ^= 0x01;
    KeyRing keys;
    keys.add(want.meter, wrong);
    const Telegram bad = decodeWith(all.at(name).telegram, keys);
    EXPECT_EQ(bad.Result, Outcome::WrongKey);
    EXPECT_EQ(bad.Frame, nullptr);
    EXPECT_TRUE(bad.Why.starts_with("the key does not decrypt it")) << bad.Why;

    // A key ring that lacks the meter gives a different text from having no key ring at all, which
    // the next test covers.
    const Telegram none = decodeWith(all.at(name).telegram, KeyRing());
    EXPECT_EQ(none.Result, Outcome::NoKey);
    EXPECT_EQ(none.Frame, nullptr);
    EXPECT_EQ(none.Why, "encrypted: no key for meter " + want.meter + " in the key file");
  }
  // The vector with a key one nibble off, and its right key.
  const Vector& v = all.at("ell-aes-ctr-wrong-key");
  KeyRing keys;
  keys.add("63452869", block(v.key));
  const Telegram wrong = decodeWith(v.telegram, keys);
  EXPECT_EQ(wrong.Result, Outcome::WrongKey);
  EXPECT_EQ(wrong.Why, "the key does not decrypt it (ELL payload CRC mismatch)");
  // Adding a second key for the same meter must replace the first, or the decode below would still
  // fail. KeyRing::Parse, in contrast, treats a repeated meter as an error.
  keys.add("63452869", block("4E5508544202058100DFEFA06B0934A5"));
  EXPECT_EQ(decodeWith(v.telegram, keys).Result, Outcome::Decoded);
}

TEST(Telegram, NoKeyGivenAtAll) {
  DecodeState state;
  const Telegram t = decode(hex(vectors().at("oms-mode5-short-tpl").telegram), state);
  EXPECT_EQ(t.Result, Outcome::NoKey);
  EXPECT_EQ(t.Why, "encrypted: no key for meter 12345678 (give keys=)");
}

// The first vector as it was on the air, CRCs computed independently.
constexpr std::string_view kFormatA =
    "2E44931578563412330333637A2A0020255923C95AAA26D1B2E7493BC2AD013EC4A6F6D3529B520EDFF0EA6DEFC9"
    "55B29D6D69EBF3EC8A";
// Here L is 0x30 = 48 against 0x2E = 46 in format A, because format B counts its two CRC bytes in
// L.
constexpr std::string_view kFormatB =
    "304493157856341233037A2A0020255923C95AAA26D1B2E7493B013EC4A6F6D3529B520EDFF0EA6DEFC99D6D69EB"
    "F3B853";

// Both forms must strip to the same 47 bytes, with L back at 46 for format B, and adding the CRCs
// again must restore the bytes on the air. A telegram that comes without CRCs passes through
// unchanged, with its format unknown.
TEST(LinkLayer, FormatsAAndBWithTheirCRCsAndWithout) {
  const auto stripped = hex(vectors().at("oms-mode5-short-tpl").telegram);
  const struct {
    std::string_view bytes;
    FrameFormat format;
  } cases[] = {{kFormatA, FrameFormat::A}, {kFormatB, FrameFormat::B}};
  for (const auto& c : cases) {
    const auto frame = readLinkFrame(hex(c.bytes));
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->Format, c.format);
    EXPECT_EQ(frame->Telegram, stripped);
    EXPECT_EQ(withLinkCRCs(stripped, c.format), hex(c.bytes));
  }
  const auto plain = readLinkFrame(stripped);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Format, FrameFormat::Unknown);
  EXPECT_EQ(plain->Telegram, stripped);
}

// One format B CRC covers at most 126 bytes, so 150 bytes need two: 150 + 4 = 154 on the air, and
// L grows from 149 to 153. Reading it back must undo both changes.
TEST(LinkLayer, ALongFormatBFrameHasTwoCRCs) {
  std::vector<uint8_t> telegram(150, 0x2F);
  telegram[0] = 149;
  const auto onAir = withLinkCRCs(telegram, FrameFormat::B);
  ASSERT_EQ(onAir.size(), 154u);
  EXPECT_EQ(onAir[0], 153);
  const auto back = readLinkFrame(onAir);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Format, FrameFormat::B);
  EXPECT_EQ(back->Telegram, telegram);
}

TEST(LinkLayer, DamagedAndMisfitFrames) {
  auto damaged = hex(kFormatA);
  // Format A has 10 bytes and a CRC in its first block, so block 2 starts at byte 12 and byte 20
  // falls inside it.
  damaged[20] ^= 0x40;
  const auto a = readLinkFrame(damaged);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "link CRC mismatch in block 2");

  auto cut = hex(kFormatA);
  // 55 bytes less 5 leaves 50, while L = 46 calls for 47 bytes plain or 55 with the format A CRCs.
  cut.resize(cut.size() - 5);
  const auto misfit = readLinkFrame(cut);
  ASSERT_FALSE(misfit);
  EXPECT_EQ(misfit.error().message(), "telegram L=46 does not fit its 50 bytes");
  EXPECT_FALSE(readLinkFrame({}));
}

// Telegrams of water meter 11223344: the link header, then `afterLink`.
constexpr std::string_view kRecords = "0C1427048502046D32371F15";  // volume and a date

std::vector<uint8_t> telegramOf(std::string_view afterLink) {
  // Ten header bytes, with the meter id stored low byte first: 44332211 is meter 11223344. What
  // the caller passes therefore starts at byte 10, the offset named in the error texts below.
  auto bytes = hex("00442D2C443322110107" + std::string(afterLink));
  // L does not count itself: one byte after the header makes 11 bytes in all and L = 10.
  bytes[0] = static_cast<uint8_t>(bytes.size() - 1);
  return bytes;
}

// A compact frame carries only the values, 27048502 and 32371F15, without the 0C14 and 046D in
// front of them. Those come from an earlier full telegram, found by the signature.
TEST(Telegram, ACompactFrameNeedsTheFullTelegramOfItsFormatFirst) {
  const std::string full = std::string("7A13000000") + std::string(kRecords);
  const auto [signature, recordsCRC] = compactSignature(hex(kRecords));
  const auto compact = fmt::format("79{:02X}{:02X}{:02X}{:02X}{}", signature & 0xFF, signature >> 8,
                                   recordsCRC & 0xFF, recordsCRC >> 8,
                                   "27048502"
                                   "32371F15");
  // Shared by all decodes in this test, since the learned format lives in it.
  DecodeState state;
  const Telegram early = decode(telegramOf(compact), state);
  EXPECT_EQ(early.Result, Outcome::UnknownFormat);
  EXPECT_EQ(early.Frame, nullptr);

  const Telegram learned = decode(telegramOf(full), state);
  ASSERT_EQ(learned.Result, Outcome::Decoded) << learned.Why;
  const Telegram later = decode(telegramOf(compact), state);
  ASSERT_EQ(later.Result, Outcome::Decoded) << later.Why;
  EXPECT_EQ(later.TPL, "compact");
  EXPECT_EQ(later.Frame->Records, learned.Frame->Records);

  // Data that does not match the records CRC is no reading.
  auto wrongData = compact;
  // Turns the last byte from 15 into 16. The signature still matches the learned format, so only
  // the CRC over the rebuilt records can catch it.
  wrongData.back() = '6';
  const Telegram bad = decode(telegramOf(wrongData), state);
  EXPECT_EQ(bad.Result, Outcome::Failed);
  EXPECT_EQ(bad.Frame, nullptr);
}

TEST(Telegram, BrokenLayersAreReportedNeverRead) {
  // In the mode 5 row the configuration bytes 30 05 ask for 3 blocks, 3 * 16 = 48 bytes, but 16
  // follow. In the row 9005002C25 the AFL announces 5 bytes and has 3.
  const struct {
    std::string afterLink;
    std::string why;
  } cases[] = {
      {"99", "unknown CI field 0x99"},
      {"7A13", "short transport header cut short at byte 10"},
      // Security mode 5 announcing three blocks with one present.
      {"7A1300300500112233445566778899AABBCCDDEEFF",
       "security mode 5: 3 encrypted blocks run past "
       "the 16 bytes of payload"},
      // An AFL with "more fragments".
      {"9002014078", "AFL fragment 1 of a longer message (not reassembled)"},
      {"9005002C25", "AFL cut short at byte 10"},
      {"8C20", "extended link layer cut short at byte 10"},
      {"8D20E9603A1000000078", "ELL payload CRC mismatch"},
      {"7A1300000B", "security mode 11 is not supported"},
      {"7A130000070000", "security mode 7 without an AFL message counter and MAC"},
  };
  KeyRing keys;
  // The meter has a key, so none of these rows can end as NoKey and hide the broken layer.
  keys.add("11223344", AESKey{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.afterLink);
    DecodeState state{.Keys = &keys, .Formats = {}};
    const Telegram t = decode(telegramOf(c.afterLink), state);
    EXPECT_EQ(t.Result, Outcome::Failed);
    EXPECT_EQ(t.Why, c.why);
    EXPECT_EQ(t.Frame, nullptr);
  }
}

TEST(Telegram, EveryCutOfEveryVectorIsSafe) {
  const auto all = vectors();
  for (const auto& [name, v] : all) {
    KeyRing keys;
    // The wrong-key vector has no entry in kExpected and runs with an empty key ring.
    if (kExpected.contains(name)) keys.add(kExpected.at(name).meter, block(v.key));
    const auto bytes = hex(v.telegram);
    for (size_t n = 0; n < bytes.size(); ++n) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
      // Sets L to fit the shortened bytes; otherwise the link layer would turn the cut away and
      // the layers above would not be exercised. The empty cut has no L to set.
      if (!cut.empty()) cut[0] = static_cast<uint8_t>(n - 1);
      DecodeState state{.Keys = &keys, .Formats = {}};
      auto link = readLinkFrame(cut);
      // A refusal by the link layer is a valid end for a cut, as is an error or any undecoded
      // outcome further on.
      if (!link) continue;
      auto t = decodeTelegram(*link, state);
      if (t && t->encrypted() && t->Result == Outcome::Decoded) {
        // A cut that keeps every encrypted block decodes what it kept.
        EXPECT_NE(t->Frame, nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace korvane::wmbus
