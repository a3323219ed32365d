// The meter operations over a pty, against a scripted bus of meters.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "proto/mbus/client.hpp"
#include "unit/proto/mbus/frames.hpp"
#include "unit/proto/mbus/meter_bus.hpp"

namespace korvane::mbus {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::parseHex;
using test::Reply;
using test::ScriptedPeer;
using test::SimMeter;

// The two meters differ in every identity field, so a mixed-up answer cannot pass a comparison.
// With the defaults for version and medium, the full secondary address of m5 is
// 12345678.ABC.01.07.
const SimMeter m5{.id = "12345678", .mfr = "ABC", .primary = 5};
const SimMeter m6{.id = "87654321", .mfr = "XYZ", .version = 2, .medium = 4, .primary = 6};

// Joins a client to a scripted peer on a pty. A test calls open() with the handler that plays the
// bus, then read() or the client directly, and compares both the result and the frames the peer
// recorded.
class OnBus : public ::testing::Test {
 protected:
  // A test may call this repeatedly: each call replaces the peer, so the list of recorded frames
  // starts empty again.
  void open(test::Handler handler, const std::string& query = "") {
    peer = ScriptedPeer::onPty(std::move(handler));
    ASSERT_TRUE(client.Open(ctx, peer->uri() + query));
  }
  Result<std::vector<proto::Value>> read(std::vector<proto::ReadSpec> specs, Duration limit = 5s) {
    return client.Read(Context::background().withTimeout(limit), specs);
  }

  // Members are destroyed in reverse order, so the client goes before the peer it is connected to.
  std::unique_ptr<ScriptedPeer> peer;
  Client client;
  // These 10s start when the fixture is built and are shared by the opens and the direct client
  // calls of a test. read() runs under its own limit instead.
  Context ctx = Context::background().withTimeout(10s);
};

TEST_F(OnBus, ReadsMetersByPrimaryAddressInOrder) {
  // Meter 6 sits behind an adapter that echoes and a stray acknowledgement.
  open([bus = test::meterBus({m5, m6})](const Bytes& f) {
    Reply r = bus(f);
    // f[2] is the address of a short frame. The inserted bytes are a lone E5 and then the request
    // itself, 10 7B 06 81 16, so the client has to pass over both before it reaches the long
    // frame.
    if (f[2] == 6) r.bytes.insert(r.bytes.begin(), {0xE5, 0x10, 0x7B, 0x06, 0x81, 0x16});
    return r;
  });
  auto values = read({{.Kind = "mbus", .Addr = 5}, {.Kind = "mbus", .Addr = 6, .Format = "UD2"}});
  ASSERT_TRUE(values) << values.error().message();
  // 7B is REQ_UD2 with the frame count bit set, and the byte before 16 is the sum of control and
  // address: 7B + 05 = 80. A meter with a single telegram gets one request and no link reset
  // afterwards.
  EXPECT_EQ(peer->frames(),
            (std::vector<Bytes>{parseHex("10 7B 05 80 16"), parseHex("10 7B 06 81 16")}));
  ASSERT_EQ(values->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& v = (*values)[i];
    // The value holds the meter's frame alone; the echo and the stray E5 must not end up in it.
    EXPECT_EQ(v.Bytes, test::meterFrame(i == 0 ? m5 : m6));
    auto frame = std::get<std::shared_ptr<const proto::DecodedObject>>(v.Decoded);
    EXPECT_EQ(dynamic_cast<const DecodedFrame&>(*frame).ID, i == 0 ? m5.id : m6.id);
    EXPECT_NE(v.TS, WallTime{});
  }
  EXPECT_EQ((*values)[1].Spec.Format, "UD2");
}

TEST_F(OnBus, RefusesAnAnswerFromAnotherMeter) {
  // Whoever is asked, meter 6 answers: a late or stray answer on the bus.
  open([](const Bytes& f) -> Reply {
    // 68 starts a long frame, and the only long frames sent in this test are selections.
    if (f[0] == 0x68) return Bytes{0xE5};  // every selection is acknowledged
    return test::meterFrame(m6);
  });
  // The answer carries primary address 6 and the identity 87654321.XYZ.02.04. The fourth case
  // differs from it in the medium alone, 07 against 04, and is still refused. In the last case the
  // F digits match anything, so seven digits of the ID and the medium decide, and they agree.
  const struct {
    proto::ReadSpec spec;
    std::string error;  // empty: taken
  } cases[] = {
      {{.Kind = "mbus", .Addr = 5}, "answer from primary address 6, expected 5"},
      {{.Kind = "mbus", .Addr = 6}, ""},
      {{.Kind = "mbus", .Secondary = "12345678.ABC.01.07"},
       "answer from 87654321.XYZ.02.04, selected 12345678.ABC.01.07"},
      {{.Kind = "mbus", .Secondary = "87654321.XYZ.02.07"},
       "answer from 87654321.XYZ.02.04, selected 87654321.XYZ.02.07"},
      {{.Kind = "mbus", .Secondary = "8765432F.FFFF.FF.04"}, ""},
  };
  for (const auto& c : cases) {
    auto values = read({c.spec});
    if (c.error.empty()) {
      EXPECT_TRUE(values) << values.error().message();
    } else {
      ASSERT_FALSE(values) << c.error;
      EXPECT_EQ(values.error().message(), c.error);
    }
  }
}

// A meter with three telegrams: the frame count bit picks the next one when
// toggled and the same one again when not (EN 13757-2); after SND_NKE it
// starts over. The records end with DIF 1F while more follow.
test::Handler telegramMeter(int telegrams, bool endless = false) {
  // The position and the last bit live in the closure, so one handler object must serve the whole
  // conversation, and a lambda wrapping it has to be mutable too.
  return
      [telegrams, endless, next = 0, fcb = std::optional<bool>()](const Bytes& f) mutable -> Reply {
        if (f[1] == 0x40) {
          next = 0;
          fcb.reset();
          return Bytes{0xE5};
        }
        const bool bit = (f[1] & 0x20) != 0;
        // The first request after a reset has no bit to compare with and gets telegram 0. From
        // there 7B, 5B, 7B carry the bit as 1, 0, 1 and yield telegrams 0, 1 and 2, while a
        // repeated 5B yields telegram 1 again.
        if (fcb && *fcb != bit) ++next;
        fcb = bit;
        // The endless meter is created with telegrams = 0, so the remainder must not be computed
        // for it.
        if (!endless) next %= telegrams;
        // Twelve header bytes, with the ID stored lowest byte first: 78 56 34 12 reads as
        // 12345678. The record follows at offset 12, so its four value bytes are at 14 to 17.
        Bytes data = {0x78, 0x56, 0x34, 0x12, 0x01, 0x04, 0x01, 0x07, 0, 0, 0, 0};
        // One volume record per telegram: 1, 2, 3 ... m3.
        for (uint8_t b : {0x04, 0x13, 0, 0, 0, 0}) data.push_back(b);
        // The record counts litres and is decoded to m3: telegram 0 sends 1000, stored as E8 03 00
        // 00, which reads as 1.0.
        const uint32_t litres = static_cast<uint32_t>(next + 1) * 1000;
        for (int i = 0; i < 4; ++i) data[14 + i] = static_cast<uint8_t>(litres >> (8 * i));
        // Of three telegrams the first two get the 1F and the third does not, which is how the
        // client knows when to stop. It also makes them one byte longer: 28, 28 and 27 bytes.
        if (endless || next + 1 < telegrams) data.push_back(0x1F);
        return mbus::longFrame(0x08, 5, 0x72, data);
      };
}

// Collects the record values in the order they were decoded. A value that was not decoded to a
// frame, or a record that holds no double, throws and so fails the test.
std::vector<double> volumes(const proto::Value& v) {
  auto obj = std::get<std::shared_ptr<const proto::DecodedObject>>(v.Decoded);
  std::vector<double> out;
  for (const Record& r : dynamic_cast<const DecodedFrame&>(*obj).Records) {
    out.push_back(std::get<double>(r.Value));
  }
  return out;
}

TEST_F(OnBus, ReadsEveryTelegramOfAMeterWithMoreRecords) {
  open(telegramMeter(3));
  // Reading the same meter twice shows why the link reset is needed. The third request leaves the
  // bit set, and the next read starts with the bit set again, so without the reset the meter would
  // repeat telegram 3 instead of starting at 1.
  auto values = read({{.Kind = "mbus", .Addr = 5}, {.Kind = "mbus", .Addr = 5}});
  ASSERT_TRUE(values) << values.error().message();
  // REQ_UD2 with FCB set, cleared, set; then a link reset to start over.
  EXPECT_EQ(peer->frames(),
            (std::vector<Bytes>{parseHex("10 7B 05 80 16"), parseHex("10 5B 05 60 16"),
                                parseHex("10 7B 05 80 16"), parseHex("10 40 05 45 16"),
                                parseHex("10 7B 05 80 16"), parseHex("10 5B 05 60 16"),
                                parseHex("10 7B 05 80 16"), parseHex("10 40 05 45 16")}));
  // One spec gives one value however many telegrams it took: the records are merged in order and
  // the raw frames joined.
  for (const proto::Value& v : *values) {
    EXPECT_EQ(volumes(v), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(v.Bytes.size(), 28 + 28 + 27u) << "the three telegrams, one after another";
  }
}

TEST_F(OnBus, AMeterThatNeverStopsIsReadSixteenTimes) {
  open(telegramMeter(0, true));
  auto values = read({{.Kind = "mbus", .Addr = 5}});
  // Each telegram announces another one, so the client has to end the loop itself. It returns the
  // sixteen telegrams it has as a success, not as an error.
  ASSERT_TRUE(values) << values.error().message();
  std::vector<double> want;
  for (int i = 1; i <= 16; ++i) want.push_back(i);
  EXPECT_EQ(volumes((*values)[0]), want);
}

TEST_F(OnBus, AFailedTelegramIsAskedForAgainWithTheSameBit) {
  // Link resets are not counted, so request 2 is the first 5B. The flipped byte is the last but
  // one, the checksum: the frame keeps its length and its end byte but fails the check.
  open([meter = telegramMeter(2), requests = 0](const Bytes& f) mutable -> Reply {
    Reply r = meter(f);
    // The second telegram arrives damaged the first time.
    if (f[1] != 0x40 && ++requests == 2) r.bytes[r.bytes.size() - 2] ^= 0xFF;
    return r;
  });
  auto values = read({{.Kind = "mbus", .Addr = 5}});
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(volumes((*values)[0]), (std::vector<double>{1, 2}));
  const auto frames = peer->frames();
  ASSERT_GE(frames.size(), 3u);
  // The bit must stay cleared for the repeat. If it were toggled, the meter would take the damaged
  // telegram as received and move on, and the volume of 2 m3 would be lost.
  EXPECT_EQ(frames[1], parseHex("10 5B 05 60 16"));
  EXPECT_EQ(frames[2], parseHex("10 5B 05 60 16"));
}

TEST_F(OnBus, RequestTypes) {
  // The case of a format does not matter: "ud1" is accepted here and "UD2" in another test, and
  // "Xyz" is reported as xyz. 5A is REQ_UD1 with the frame count bit set, and 5A + 05 = 5F.
  const struct {
    std::string format;
    std::string sent;   // empty: nothing goes on the wire
    std::string error;  // empty: success
  } cases[] = {
      {"ud1", "10 5A 05 5F 16", ""},
      {"nke", "10 40 05 45 16", ""},
      {"raw:0102", "", "mbus raw send not implemented"},
      {"Xyz", "", "unknown mbus format: xyz"},
  };
  open(test::meterBus({m5}));
  // The peer's list grows over all the cases, so this is a running total. A refused format does
  // not raise it, and a frame sent for one would break the size check.
  size_t sent = 0;
  for (const auto& c : cases) {
    auto values = read({{.Kind = "mbus", .Addr = 5, .Format = c.format}});
    if (!c.sent.empty()) ++sent;
    const auto frames = peer->waitFrames(sent);
    ASSERT_EQ(frames.size(), sent) << c.format;
    if (!c.sent.empty()) {
      EXPECT_EQ(frames.back(), parseHex(c.sent)) << c.format;
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(values) << c.format;
      EXPECT_EQ(values.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(values) << c.format << ": " << values.error().message();
    // A link reset is answered by an acknowledgement alone, so the read succeeds with neither
    // bytes nor a decoded object.
    if (c.format == "nke") {
      EXPECT_TRUE((*values)[0].Bytes.empty());
      EXPECT_TRUE(std::holds_alternative<std::monostate>((*values)[0].Decoded));
    } else {
      // The simulated meter answers REQ_UD1 and REQ_UD2 with the same frame, so only the sent
      // bytes tell the two apart.
      EXPECT_EQ((*values)[0].Bytes, test::meterFrame(m5));
    }
  }
}

TEST_F(OnBus, BadSpecsAreRefusedBeforeAnythingIsSent) {
  open(test::meterBus({m5}));
  // An address that does not fit must be refused, not cut to a byte: 300 would become 44 and reach
  // some other meter.
  const std::pair<proto::ReadSpec, std::string> cases[] = {
      {{.Kind = "holding", .Addr = 5}, R"(mbus client: unsupported kind "holding")"},
      {{.Kind = "mbus", .Addr = 300}, "mbus client: primary address 300 out of range (0-255)"},
      {{.Kind = "mbus", .Addr = 253, .Secondary = "1234"},
       R"(mbus: invalid secondary address "1234": expected ID.MFR.VER.MED (got "1234"))"},
  };
  for (const auto& [spec, message] : cases) {
    auto values = read({spec});
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().message(), message);
  }
  EXPECT_TRUE(peer->frames().empty());
}

TEST_F(OnBus, AnswerThatIsNoVariableDataKeepsItsBytes) {
  // The frame itself is well formed; only its CI field, 78 in place of 72, says that this is not
  // the variable data the decoder handles. The caller gets the raw frame and an empty Decoded, not
  // an error.
  const Bytes other = test::meterFrame(m5, 0x78);
  open([other](const Bytes&) { return Reply(other); });
  auto values = read({{.Kind = "mbus", .Addr = 5}});
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ((*values)[0].Bytes, other);
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*values)[0].Decoded));
}

TEST_F(OnBus, AnyFailingSpecFailsTheWholeRead) {
  open(test::meterBus({m5, m6}));
  // The 300ms cover the whole read. Meter 5 answers, nobody has address 7, and the wait for it
  // uses up the rest. The value already read from meter 5 is not returned.
  auto values =
      read({{.Kind = "mbus", .Addr = 5}, {.Kind = "mbus", .Addr = 7}, {.Kind = "mbus", .Addr = 6}},
           300ms);
  ASSERT_FALSE(values);
  EXPECT_TRUE(values.error().is(errDeadlineExceeded));
  EXPECT_EQ(peer->frames().size(), 2u) << "the third meter is not asked";
}

TEST_F(OnBus, LateBytesAreDrainedBeforeTheNextRequest) {
  open([bus = test::meterBus({m5, m6})](const Bytes& f) {
    if (f[2] == 5) std::this_thread::sleep_for(150ms);  // answers after the client gave up
    return bus(f);
  });
  ASSERT_FALSE(read({{.Kind = "mbus", .Addr = 5}}, 50ms));
  peer->waitFrames(1);
  std::this_thread::sleep_for(50ms);  // the late frame reaches the pump
  // Without the drain the late frame of meter 5 would be first in line and be taken for the answer
  // of meter 6.
  auto values = read({{.Kind = "mbus", .Addr = 6}});
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ((*values)[0].Bytes, test::meterFrame(m6));
}

TEST_F(OnBus, ReadsBySecondaryAddress) {
  open(test::meterBus({m5, m6}));
  auto values = read({{.Kind = "mbus", .Addr = 253, .Secondary = "12345678.FFFF.FF.FF"}});
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ((*values)[0].Bytes, test::meterFrame(m5));
  // The selection carries the ID lowest byte first and FF for each wildcard byte; its bytes from
  // 53 on add up to 6B2, hence the checksum B2. Once it is acknowledged, the request goes to FD,
  // address 253, where the selected meter answers.
  EXPECT_EQ(peer->frames(),
            (std::vector<Bytes>{parseHex("68 0B 0B 68 53 FD 52 78 56 34 12 FF FF FF FF B2 16"),
                                parseHex("10 7B FD 78 16")}));

  // No meter matches, so the selection itself stays unanswered. The error names the secondary
  // address, as 253 would tell the user nothing.
  auto nobody = read({{.Kind = "mbus", .Addr = 253, .Secondary = "11111111.FFFF.FF.FF"}}, 200ms);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().message(),
            "no answer from M-Bus meter 11111111.FFFF.FF.FF within 200ms at 2400 8E1: check the "
            "secondary address (korvane scan " +
                shellQuote(peer->uri()) + " --secondary) and the line settings (korvane diagnose)");
  EXPECT_TRUE(nobody.error().is(errDeadlineExceeded));
}

TEST_F(OnBus, SelectionAnsweredWithoutE5) {
  // One byte arrives, but it is not E5, so this is a wrong answer and not a timeout.
  open([](const Bytes&) { return Reply({0x00}); });
  auto values = read({{.Kind = "mbus", .Addr = 253, .Secondary = "12345678.ABC.01.07"}});
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().message(), "mbus: no ack for secondary select 12345678.ABC.01.07");
  auto sec = ParseSecondary("12345678.ABC.01.07").value();
  // The direct call reports a selection that was not acknowledged as false, where the read above
  // turns it into an error.
  EXPECT_FALSE(client.SelectDevice(ctx, sec).value());
}

TEST_F(OnBus, ProbeTellsNoneFoundAndCollision) {
  // Telling one meter from two means listening on after the first E5. A byte that is no E5 still
  // proves that something answered, so it counts as a collision and not as none.
  const std::pair<Bytes, ProbeResult> cases[] = {
      {{}, ProbeNone},
      {{0xE5}, ProbeFound},
      {{0xE5, 0xE5}, ProbeCollision},  // a second meter answered a little later
      {{0x7F}, ProbeCollision},        // answers overlaid on the wire
  };
  for (const auto& [reply, want] : cases) {
    open([reply = reply](const Bytes&) { return Reply(reply); });
    EXPECT_EQ(client.ProbeAddress(Context::background().withTimeout(200ms), 5), want)
        << test::Bytes(reply).size();
    EXPECT_EQ(peer->frames(), std::vector<Bytes>{parseHex("10 40 05 45 16")});
  }
}

TEST_F(OnBus, InitSlavesResetsBothBroadcastAddresses) {
  open(test::meterBus({m5}));
  client.InitSlaves(ctx);
  // FE and FF are the two broadcast addresses; the checksums are the low bytes of 40 + FE = 13E
  // and 40 + FF = 13F. The simulated bus acknowledges neither, so the second reset must go out
  // although the first got no answer.
  EXPECT_EQ(peer->waitFrames(2),
            (std::vector<Bytes>{parseHex("10 40 FE 3E 16"), parseHex("10 40 FF 3F 16")}));
}

TEST_F(OnBus, SetPrimaryAddress) {
  open(test::meterBus({m5, m6}));
  // The nearest values outside the range on either side; both must be refused before a frame is
  // sent.
  for (int bad : {0, 251}) {
    EXPECT_EQ(client.SetPrimaryAddress(ctx, bad).error().message(),
              fmt::format("primary address must be 1-250 (got {})", bad));
  }
  EXPECT_TRUE(peer->frames().empty());

  // SetPrimaryAddress names no meter: it writes to address 253, so a selection has to come first.
  ASSERT_TRUE(client.SelectDevice(ctx, ParseSecondary("12345678.ABC.01.07").value()).value());
  ASSERT_TRUE(client.SetPrimaryAddress(ctx, 9));
  // The new address is the byte before the checksum, after the record header 01 7A. The sum from
  // 53 to 09 is 225, of which 25 is sent.
  EXPECT_EQ(peer->frames().back(), parseHex("68 06 06 68 53 FD 51 01 7A 09 25 16"));
  EXPECT_EQ(client.ProbeAddress(ctx, 9), ProbeFound);

  // By the current primary address: the change reaches that meter only.
  ASSERT_TRUE(client.SetPrimaryAddressAt(ctx, 6, 5));
  EXPECT_EQ(peer->frames().back(), parseHex("68 06 06 68 53 06 51 01 7A 05 2A 16"));
  EXPECT_EQ(client.ProbeAddress(ctx, 5), ProbeFound);
  EXPECT_EQ(client.ProbeAddress(Context::background().withTimeout(100ms), 6), ProbeNone);

  auto nobody = client.SetPrimaryAddressAt(Context::background().withTimeout(100ms), 7, 8);
  EXPECT_EQ(nobody.error().message(), "set-address ack: context deadline exceeded");
}

TEST_F(OnBus, AddressChangeThatIsNotAcknowledged) {
  // An answer other than E5 gets a message of its own, unlike the silence at the end of the
  // previous test.
  open([](const Bytes&) { return Reply({0x00}); });
  EXPECT_EQ(client.SetPrimaryAddress(ctx, 5).error().message(),
            "device did not acknowledge address change");
}

// any_cast needs the exact type, so this also pins that the length is stored as an int; a missing
// key throws.
int dataLength(const proto::DiagnosticResult& r) {
  return std::any_cast<int>(r.Details.at("data_length"));
}

TEST_F(OnBus, DiagnoseOnASerialLine) {
  // This meter acknowledges the link reset but never sends data, which separates the handshake
  // from the data request.
  SimMeter silent = m6;
  silent.silent = true;
  open(test::meterBus({m5, silent}));
  // Each call gets a fresh limit, so the time spent waiting for a silent meter is not taken from
  // the next case.
  const auto limit = [] { return Context::background().withTimeout(300ms); };

  auto [ok, err] = client.Diagnose(limit(), {{"primary", uint8_t{5}}});
  EXPECT_FALSE(err);
  EXPECT_TRUE(ok.Success);
  EXPECT_EQ(ok.HandshakeOK, true);
  EXPECT_EQ(ok.DataReceived, true);
  EXPECT_EQ(dataLength(ok), static_cast<int>(test::meterFrame(m5).size()));
  EXPECT_EQ(std::any_cast<uint8_t>(ok.Details.at("primary_address")), 5);
  EXPECT_FALSE(ok.Error);

  auto [partial, err2] = client.Diagnose(limit(), {{"primary", uint8_t{6}}});
  EXPECT_FALSE(partial.Success);
  EXPECT_EQ(partial.HandshakeOK, true);
  EXPECT_EQ(partial.DataReceived, false);
  EXPECT_EQ(dataLength(partial), 0);
  ASSERT_TRUE(partial.Error) << "the data request's failure is the result's error";
  EXPECT_TRUE(partial.Error->is(errDeadlineExceeded)) << partial.Error->message();

  auto [absent, err3] = client.Diagnose(limit(), {{"primary", uint8_t{7}}});
  EXPECT_EQ(absent.HandshakeOK, false);
  EXPECT_EQ(absent.DataReceived, false);

  // The plain 5 is an int, and the option is accepted only as a uint8_t. A wrong type is treated
  // like a missing address.
  auto [wrongType, err4] = client.Diagnose(limit(), {{"primary", 5}});
  EXPECT_FALSE(wrongType.Success);
  ASSERT_TRUE(wrongType.Error);
  EXPECT_EQ(wrongType.Error->message(), "mbus: primary address required");
  EXPECT_FALSE(wrongType.HandshakeOK);
  EXPECT_TRUE(wrongType.Details.empty());
}

TEST(Diagnose, OnAGatewayReportsTheFrame) {
  auto peer = ScriptedPeer::onTcp(test::meterBus({m5}));
  Client client;
  ASSERT_TRUE(client.Open(Context::background().withTimeout(5s), peer->uri()));
  auto [r, err] = client.Diagnose(Context::background().withTimeout(2s), {{"primary", uint8_t{5}}});
  EXPECT_FALSE(err);
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(std::any_cast<std::string>(r.Details.at("frame_hex")),
            hexCompact(test::meterFrame(m5)));

  // For an absent meter the key is left out altogether, so a caller must look for frame_hex before
  // reading it.
  auto [none, err2] =
      client.Diagnose(Context::background().withTimeout(200ms), {{"primary", uint8_t{6}}});
  EXPECT_FALSE(none.Success);
  EXPECT_EQ(none.HandshakeOK, false);
  EXPECT_FALSE(none.Details.contains("frame_hex"));
  EXPECT_FALSE(none.Error) << "silence is no response, as on a serial line";
}

}  // namespace
}  // namespace korvane::mbus
