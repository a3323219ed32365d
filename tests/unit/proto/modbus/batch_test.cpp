// ReadBatch of the Modbus client against a scripted TCP device: requests
// merged and split, what a device that refuses a merge or stops answering
// costs, and values that always come from their own registers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "proto/addr.hpp"
#include "proto/modbus/client.hpp"
#include "unit/proto/modbus/scripted_device.hpp"

namespace korvane::modbus {
namespace {

using namespace std::chrono_literals;
using testing::be16;
using testing::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Register i (holding or input) holds i; registers from `limit` on answer Illegal Data
// Address; a silent device answers nothing. Records each request as
// "fc3 100+10".
struct Device {
  // Set by the test while the device's thread serves.
  std::atomic<uint16_t> limit = 1000;
  std::atomic<bool> silent = false;
  std::atomic<bool> shortReply = false;  // one register too few in every reply
  std::mutex mu;
  std::vector<std::string> requests;

  std::vector<std::string> seen() {
    const std::lock_guard lock(mu);
    return std::exchange(requests, {});
  }

  testing::TcpDevice tcp{[this](const Bytes& adu) -> Bytes {
    const Bytes pdu(adu.begin() + 7, adu.end());
    const uint16_t addr = be16(pdu, 1), count = be16(pdu, 3);
    {
      const std::lock_guard lock(mu);
      requests.push_back(fmt::format("fc{} {}+{}", pdu[0], addr, count));
    }
    if (silent) return {};
    const int values = count - (shortReply ? 1 : 0);
    Bytes reply{pdu[0], static_cast<uint8_t>(2 * values)};
    if (addr + count > limit) reply = {static_cast<uint8_t>(pdu[0] | 0x80), 2};
    for (int i = 0; reply[0] == pdu[0] && i < values; i++) {
      reply.push_back(static_cast<uint8_t>((addr + i) >> 8));
      reply.push_back(static_cast<uint8_t>(addr + i));
    }
    Bytes adu2{adu[0], adu[1], 0, 0, 0, static_cast<uint8_t>(reply.size() + 1), adu[6]};
    adu2.insert(adu2.end(), reply.begin(), reply.end());
    return adu2;
  }};
};

std::vector<proto::ReadSpec> specs(std::initializer_list<std::string_view> addrs) {
  std::vector<proto::ReadSpec> out;
  for (std::string_view a : addrs) out.push_back(addr::ParseReadSpec(a).value());
  return out;
}

// "100" per value read (its first register), the error text per failure.
std::vector<std::string> outcomes(const std::vector<proto::Reading>& readings) {
  std::vector<std::string> out;
  for (const proto::Reading& r : readings) {
    out.push_back(r.Got ? std::to_string(be16(r.Got->Bytes, 0)) : r.Got.error().message());
  }
  return out;
}

class ModbusBatch : public ::testing::Test {
 protected:
  void open(std::string_view query) {
    auto r = client.Open(ctx, device.tcp.uri(query));
    ASSERT_TRUE(r) << r.error().message();
  }
  std::vector<proto::Reading> read(const std::vector<proto::ReadSpec>& s) {
    return client.ReadBatch(ctx, s, plan);
  }
  Device device;
  Context ctx = Context::background().withTimeout(20s);
  Client client;
  proto::DeviceMemory memory;
  proto::BatchPlan plan{.attempts = 2, .sleep = [](Duration) {}, .memory = &memory};
};

TEST_F(ModbusBatch, NeighboursAreOneRequestEachValueFromItsOwnRegisters) {
  open("merge_gap=1");
  const auto r = read(specs(
      {"holding/12", "holding/10:2", "holding/10:2", "holding/14@u32", "holding/400", "input/12"}));
  EXPECT_THAT(outcomes(r), ElementsAre("12", "10", "10", "14", "400", "12"));
  EXPECT_EQ(r[3].Got->Bytes, (Bytes{0, 14, 0, 15}));
  EXPECT_EQ(std::get<uint64_t>(r[3].Got->Decoded), 0x000E000Fu);
  EXPECT_EQ(r[1].Got->Spec.Count, 2);
  EXPECT_THAT(device.seen(), ElementsAre("fc3 10+6", "fc3 400+1", "fc4 12+1"));
}

TEST_F(ModbusBatch, AMergeTheDeviceRefusesIsSplitAndNotTriedAgain) {
  device.limit = 102;
  open("");
  const auto batch = specs({"holding/100", "holding/101", "holding/102"});
  const std::string refused = "modbus exception (FC03): code 2 (Illegal Data Address)";
  for (int cycle = 0; cycle < 2; ++cycle) {
    EXPECT_THAT(outcomes(read(batch)), ElementsAre("100", "101", refused)) << cycle;
  }
  // The refused address is not asked twice: it cannot succeed.
  EXPECT_THAT(device.seen(), ElementsAre("fc3 100+3", "fc3 100+1", "fc3 101+1", "fc3 102+1",
                                         "fc3 100+1", "fc3 101+1", "fc3 102+1"));
  // An address in the 1-based notation of old manuals gets the 0-based one.
  EXPECT_THAT(outcomes(read(specs({"holding/40001"}))),
              ElementsAre(refused + " (addresses are 0-based: 40001 in the 1-based 4xxxx "
                                    "notation is holding/0)"));
}

TEST_F(ModbusBatch, ASilentUnitCostsOneRequestAndItsRetry) {
  device.silent = true;
  open("timeout=100ms");
  const auto r = read(specs({"holding/0", "holding/50", "coil/3", "input/9"}));
  ASSERT_EQ(r.size(), 4u);
  EXPECT_THAT(device.seen(), ElementsAre("fc3 0+1", "fc3 0+1"));
  EXPECT_EQ(r[0].Attempts, 2);
  EXPECT_FALSE(r[0].Shared);
  for (size_t i = 1; i < r.size(); ++i) {
    ASSERT_FALSE(r[i].Got);
    EXPECT_TRUE(r[i].Shared);
    EXPECT_EQ(r[i].Attempts, 0);
    EXPECT_EQ(r[i].Got.error().message(), r[0].Got.error().message());
  }
  // A later batch on the same connection asks nothing; a new one asks again.
  EXPECT_FALSE(read(specs({"holding/7"}))[0].Got);
  EXPECT_THAT(device.seen(), ::testing::IsEmpty());
  device.silent = false;
  open("timeout=100ms");
  EXPECT_THAT(outcomes(read(specs({"holding/7"}))), ElementsAre("7"));
}

TEST_F(ModbusBatch, AMergedReplyWithTheWrongByteCountGivesNoAddressAValue) {
  device.shortReply = true;
  open("");
  const auto r = read(specs({"holding/0", "holding/1", "holding/2"}));
  for (const proto::Reading& reading : r) {
    ASSERT_FALSE(reading.Got);
    EXPECT_THAT(reading.Got.error().message(), HasSubstr("byte count 4, expected 6"));
    EXPECT_EQ(reading.Attempts, 2);
  }
}

}  // namespace
}  // namespace korvane::modbus
