// The Modbus client against libmodbus's server, over TCP and over a
// pseudo-terminal (RTU): every kind, every register format, coils in both
// spellings, and the write payloads as libmodbus received them.

#include <gtest/gtest.h>

#include "integration/modbus_server.hpp"
#include "proto/addr.hpp"
#include "proto/modbus/client.hpp"

namespace korvane::modbus {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// 20.5 (0x41A40000) laid out for each byte-order family at its own address,
// the same in holding and input registers, then 0xFFFE for s16.
const std::string registers = "0=0x41A4,0,0,0xA441,0xA441,0,0,0x41A4,0xFFFE";

// Each test gets its own peer process and client, so registers and coils written by one test are
// not seen by another. The parameter is the network name, used both as the peer's first argument
// and to choose the URI.
class Interop : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<test::ModbusServer>(
        KORVANE_MODBUS_PEER,
        std::vector<std::string>{GetParam(), "--set", "holding:" + registers, "--set",
                                 "input:" + registers, "--set", "coils:0=1,0,1,1,0,0,0,0,1,1",
                                 "--set", "discrete:0=0,1,1"},
        1);
    const std::string uri = GetParam() == "tcp" ? "modbus+tcp://" + peer_->tcpAddress
                                                : "modbus+rtu://" + peer_->rtuPath;
    auto r = client.Open(ctx, uri);
    ASSERT_TRUE(r) << r.error().message();
  }
  // Closes the client while the peer is still alive; peer_ is released only when the fixture is
  // destroyed.
  void TearDown() override { EXPECT_TRUE(client.Close()); }

  // A failed read is recorded and gives an empty value, so the caller's comparison fails too but
  // the remaining cases still run.
  proto::Value read(std::string_view address) {
    auto spec = addr::ParseReadSpec(address);
    EXPECT_TRUE(spec) << address;
    auto values = client.Read(ctx, std::vector{*spec});
    if (!values) {
      ADD_FAILURE() << address << ": " << values.error().message();
      return {};
    }
    return values->front();
  }

  // Writes and returns the line the peer printed about what arrived.
  std::string write(std::string_view address, std::string_view value) {
    auto spec = addr::ParseReadSpec(address);
    EXPECT_TRUE(spec) << address;
    auto r = client.Write(ctx, *spec, value);
    EXPECT_TRUE(r) << address << "=" << value << ": " << r.error().message();
    // The peer's lines are consumed in order, one per successful write. A write made without
    // taking its line would leave that line for the next call and shift all later comparisons.
    return r ? peer_->nextLine() : "";
  }

  std::unique_ptr<test::ModbusServer> peer_;
  Context ctx = Context::background().withTimeout(60s);
  Client client;
};

TEST_P(Interop, ReadsEveryRegisterFormat) {
  // Maps each byte order to where its copy of 20.5 begins: be reads 41A4 0000 at 0, le 0000 A441
  // at 2, bs A441 0000 at 4 and ws 0000 41A4 at 6.
  const struct {
    std::string_view family;
    uint16_t addr;
  } families[] = {{"be", 0}, {"le", 2}, {"bs", 4}, {"ws", 6}};
  // All names of one family must decode the same registers to the same number. As integers the
  // bytes 41 A4 00 00 are 1101266944, so a wrong order shows up in the text.
  const struct {
    std::string_view format, family, want;
  } formats[] = {
      {"u32", "be", "1101266944"},    {"s32", "be", "1101266944"},   {"f32", "be", "20.5"},
      {"f32be", "be", "20.5"},        {"f32abcd", "be", "20.5"},     {"u32le", "le", "1101266944"},
      {"u32wbs", "le", "1101266944"}, {"s32le", "le", "1101266944"}, {"f32le", "le", "20.5"},
      {"f32wbs", "le", "20.5"},       {"f32dcba", "le", "20.5"},     {"u32bs", "bs", "1101266944"},
      {"f32bs", "bs", "20.5"},        {"f32badc", "bs", "20.5"},     {"u32ws", "ws", "1101266944"},
      {"s32ws", "ws", "1101266944"},  {"f32ws", "ws", "20.5"},       {"f32cdab", "ws", "20.5"},
  };
  for (std::string_view kind : {"holding", "input"}) {
    for (const auto& f : formats) {
      uint16_t addr = 0;
      for (const auto& fam : families) {
        if (fam.family == f.family) addr = fam.addr;
      }
      const std::string address = fmt::format("{}/{}@{}", kind, addr, f.format);
      const proto::Value v = read(address);
      EXPECT_EQ(v.Bytes.size(), 4u) << address;  // two registers by default
      EXPECT_EQ(proto::decodedText(v.Decoded), f.want) << address;
    }
    EXPECT_EQ(proto::decodedText(read(std::string(kind) + "/0@u16").Decoded), "16804");
    EXPECT_EQ(proto::decodedText(read(std::string(kind) + "/8@s16").Decoded), "-2");
    // An explicit count of four overrides the two registers of the format: all eight bytes are
    // returned, while the decoded value comes from the first four.
    const proto::Value four = read(std::string(kind) + "/0:4@f32be");
    EXPECT_EQ(four.Bytes, (Bytes{0x41, 0xA4, 0, 0, 0, 0, 0xA4, 0x41}));
    EXPECT_EQ(proto::decodedText(four.Decoded), "20.5");
  }
}

TEST_P(Interop, ReadsBitsLeastSignificantFirst) {
  // Coils 0, 2 and 3 give 1+4+8 = 0x0D in the first byte; coils 8 and 9 are bits 0 and 1 of the
  // second, 0x03.
  EXPECT_EQ(read("coil/0:10").Bytes, (Bytes{0x0D, 0x03}));
  EXPECT_EQ(read("coil/2").Bytes, (Bytes{0x01}));
  EXPECT_EQ(read("discrete/0:3").Bytes, (Bytes{0x06}));
  // 2000 bits is the most one Modbus read may ask for, and fills exactly 250 bytes.
  EXPECT_EQ(read("coil/0:2000").Bytes.size(), 250u);
}

TEST_P(Interop, WritesArriveAsSent) {
  // The last column is the peer's own report, so byte order is checked independently of the
  // client's decoder. For example 0x01020304 as u32le leaves as 0403 0201, and 4000*0.1 is 400, or
  // 0190.
  const struct {
    std::string_view address, value, arrived;
  } cases[] = {
      {"holding/10@f32be", "20.5", "wrote holding 10: 41a4 0000"},
      {"holding/10@f32cdab", "20.5", "wrote holding 10: 0000 41a4"},
      {"holding/10@s32", "-1", "wrote holding 10: ffff ffff"},
      {"holding/10@u32le", "0x01020304", "wrote holding 10: 0403 0201"},
      {"holding/12", "4000*0.1", "wrote holding 12: 0190"},
      {"holding/12@u16", "0x1F", "wrote holding 12: 001f"},
      {"coil/5", "on", "wrote coils 5: 1"},
      {"coil/5", "false", "wrote coils 5: 0"},
      // Both spellings of a coil list: leftmost character = the coil at the address.
      {"coil/20:10", "1100000001", "wrote coils 20: 1 1 0 0 0 0 0 0 0 1"},
      {"coil/20:3", "0, on ,1", "wrote coils 20: 0 1 1"},
  };
  // Order matters for the read-back below. The last case overwrites coils 20 to 22 with 0 1 1, and
  // coil 29 stays set from the case before, which gives 0x06 and 0x02.
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.address, c.value), c.arrived) << c.address << "=" << c.value;
  }
  // And they read back the same way.
  EXPECT_EQ(read("coil/20:10").Bytes, (Bytes{0x06, 0x02}));
  EXPECT_EQ(proto::decodedText(read("holding/12@u16").Decoded), "31");
}

TEST_P(Interop, ExceptionRepliesBecomeExceptionErrors) {
  auto spec = addr::ParseReadSpec("holding/9999:2");
  // Calls the client directly because the read helper would record the expected failure as a test
  // failure.
  auto r = client.Read(ctx, std::vector{*spec});
  ASSERT_FALSE(r);
  const ExceptionError* ex = r.error().as<ExceptionError>();
  ASSERT_NE(ex, nullptr) << r.error().message();
  // The function code is the plain 3 that was requested, without the high bit that marks an
  // exception reply on the wire.
  EXPECT_EQ(ex->FC, 3);
  EXPECT_EQ(ex->Code, 2);
  EXPECT_EQ(r.error().message(), "modbus exception (FC03): code 2 (Illegal Data Address)");
  // The link is still good afterwards.
  EXPECT_EQ(read("holding/0").Bytes, (Bytes{0x41, 0xA4}));
}

// Runs each test once per network and ends its name in "tcp" or "rtu".
INSTANTIATE_TEST_SUITE_P(Modbus, Interop, ::testing::Values("tcp", "rtu"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace korvane::modbus
