// Probing masks and the wildcard search, over a pty against a scripted bus.

#include <gtest/gtest.h>

#include "proto/mbus/client.hpp"
#include "unit/proto/mbus/meter_bus.hpp"

namespace korvane::mbus {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::ScriptedPeer;
using test::SimMeter;

// The mask a selection frame carries, in the 16-character form.
std::string maskOf(const Bytes& f) {
  // The frame holds the ID least significant byte first and the manufacturer low byte first, so
  // both are printed backwards, while version and medium keep their order. Bytes 78 56 34 12 43 04
  // 01 07 from f[7] on print as "1234567804430107".
  return fmt::format("{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", f[10], f[9], f[8], f[7],
                     f[12], f[11], f[13], f[14]);
}

std::vector<std::string> probedMasks(const ScriptedPeer& peer) {
  std::vector<std::string> masks;
  for (const Bytes& f : peer.frames()) {
    // A selection frame is seven bytes up to and including the CI field, eight address bytes,
    // checksum and stop byte: 7 + 8 + 2 = 17. The size is tested first because a five-byte short
    // frame has no f[6].
    if (f.size() == 17 && f[6] == ciSelect) masks.push_back(maskOf(f));
  }
  return masks;
}

// The peer is declared before the client, so the client is destroyed first and the peer's thread
// is joined last.
struct Search {
  explicit Search(const std::vector<SimMeter>& meters)
      : peer(ScriptedPeer::onPty(test::meterBus(meters))) {
    // EXPECT rather than ASSERT: a fatal assertion returns from its function, which a constructor
    // does not allow.
    EXPECT_TRUE(client.Open(Context::background().withTimeout(5s), peer->uri() + "?baud=9600"));
    client.SetTimeout(150ms);  // each empty probe waits this long
  }
  // Hits are appended and not cleared between runs, so a test that calls this repeatedly sees the
  // sum of its runs.
  Result<> run(std::string_view mask, const Context& ctx = Context::background()) {
    return client.ScanSecondaryRange(ctx, 0, mask,
                                     [&](const SecondaryHit& h) { hits.push_back(h); });
  }
  std::unique_ptr<ScriptedPeer> peer;
  Client client;
  std::vector<SecondaryHit> hits;
};

// The meters are listed out of order on purpose: 55555555 comes first here and last in the hits,
// so the order must come from the search.
TEST(ScanSecondaryRange, FindsEveryMeterDepthFirstInDigitOrder) {
  Search s({
      {.id = "55555555", .mfr = "XYZ", .version = 2, .medium = 4, .primary = 2},
      {.id = "12399999", .mfr = "ABC", .primary = 1},
      {.id = "12345678", .mfr = "ABC", .primary = 1},  // shares the primary address
  });
  ASSERT_TRUE(s.run("FFFFFFFFFFFFFFFF"));
  ASSERT_EQ(s.hits.size(), 3u);
  EXPECT_EQ(s.hits[0].Addr, "1234567804430107");
  EXPECT_EQ(s.hits[1].Addr, "1239999904430107");
  // XYZ packs five bits a letter: 24 * 1024 + 25 * 32 + 26 = 25402 = 0x633A.
  EXPECT_EQ(s.hits[2].Addr, "55555555633A0204");
  EXPECT_EQ(s.hits[0].PrimaryAddr, 1);
  EXPECT_EQ(s.hits[1].PrimaryAddr, 1);
  EXPECT_EQ(s.hits[2].PrimaryAddr, 2);

  // 0 nobody, 1 collides: 10..19, where 12 collides: 120..129, where 123
  // collides: 1230..1239, which hold both meters; then the rest of each level.
  std::vector<std::string> want;
  // Appends the ten masks of one level, each padded to 16 characters: prefix "12" and digit 3 give
  // "123" and 13 F's. `inner` runs right after its digit's mask is added, which puts a deeper
  // level between that digit and the next one.
  auto level = [&](const std::string& prefix, const std::function<void(char)>& inner = {}) {
    for (char d = '0'; d <= '9'; ++d) {
      want.push_back(prefix + d + std::string(15 - prefix.size(), 'F'));
      if (inner) inner(d);
    }
  };
  level("", [&](char d0) {
    if (d0 != '1') return;
    level("1", [&](char d1) {
      if (d1 != '2') return;
      level("12", [&](char d2) {
        if (d2 == '3') level("123");
      });
    });
  });
  // Four levels of ten make 40 masks. Comparing the whole list also shows that no mask is repeated
  // and that 5, which a lone meter answers, is not searched deeper.
  EXPECT_EQ(probedMasks(*s.peer), want);
}

TEST(ScanSecondaryRange, MaskWithAFixedIDFindsItsMeter) {
  Search s({{.id = "12345678", .mfr = "ABC", .primary = 3}, {.id = "12345679", .mfr = "ABC"}});
  ASSERT_TRUE(s.run("12345678ffffffff"));
  ASSERT_EQ(s.hits.size(), 1u);
  EXPECT_EQ(s.hits[0].Addr, "1234567804430107");
  // Lower-case wildcards are accepted; the expected text is upper case because maskOf prints it
  // from the bytes sent. One probe is enough, as no ID digit is left open.
  EXPECT_EQ(probedMasks(*s.peer), std::vector<std::string>{"12345678FFFFFFFF"});
}

TEST(ScanSecondaryRange, FullyFixedMaskIsProbedOnce) {
  Search s({{.id = "12345678", .mfr = "ABC", .primary = 3}});
  ASSERT_TRUE(s.run("1234567804430107"));
  ASSERT_EQ(s.hits.size(), 1u);
  EXPECT_EQ(probedMasks(*s.peer), std::vector<std::string>{"1234567804430107"});
}

TEST(ScanSecondaryRange, Failures) {
  Search s({});
  // The leading A is a fixed digit, so the search fills the first wildcard with 0 and fails on
  // that probe. The error names the mask tried, not the one passed in.
  EXPECT_EQ(s.run("A234567FFFFFFFFF").error().message(), "probe error at mask A2345670FFFFFFFF");
  EXPECT_EQ(s.run("FFFF").error().message(), "mask must be 16 hex chars (got 4)");
  auto [canceled, cancel] = Context::background().withCancel();
  cancel();
  EXPECT_TRUE(s.run("FFFFFFFFFFFFFFFF", canceled).error().is(errCanceled));
  EXPECT_TRUE(s.hits.empty());
}

TEST(ProbeSecondary, Outcomes) {
  Search s({{.id = "12345678", .mfr = "ABC", .primary = 3}, {.id = "12345679", .mfr = "ABC"}});
  const Context ctx = Context::background();
  auto [found, hit] = s.client.ProbeSecondary(ctx, "12345678FFFFFFFF");
  EXPECT_EQ(found, ProbeFound);
  EXPECT_EQ(hit.Addr, "1234567804430107");
  EXPECT_EQ(hit.PrimaryAddr, 3);
  // Both meters match 1234567F, so their answers collide; one more digit would tell them apart.
  EXPECT_EQ(s.client.ProbeSecondary(ctx, "1234567FFFFFFFFF").first, ProbeCollision);
  EXPECT_EQ(s.client.ProbeSecondary(ctx, "11111111FFFFFFFF").first, ProbeNone);
  EXPECT_EQ(s.client.ProbeSecondary(ctx, "1234567AFFFFFFFF").first, ProbeError);
  Client closed;
  EXPECT_EQ(closed.ProbeSecondary(ctx, "12345678FFFFFFFF").first, ProbeError);
}

}  // namespace
}  // namespace korvane::mbus
