// The Modbus client against pymodbus's server over TCP, and over TCP with
// pymodbus's RTU framer as an Ethernet-to-RS-485 converter passes frames:
// reads, merged requests counted on the server's side, and a missing unit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/modbus_server.hpp"
#include "proto/addr.hpp"
#include "proto/modbus/client.hpp"

namespace korvane::modbus {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps the order of the addresses, since the tests match readings to addresses by position.
std::vector<proto::ReadSpec> specs(std::initializer_list<std::string_view> addrs) {
  std::vector<proto::ReadSpec> out;
  for (std::string_view a : addrs) out.push_back(addr::ParseReadSpec(a).value());
  return out;
}

// The parameter picks the server's framer and the client's URI scheme together, and the two must
// agree. gtest builds a new fixture for each test, so each has its own server and read log.
class Pymodbus : public ::testing::TestWithParam<std::string> {
 protected:
  // A list of values fills consecutive registers: register 3 holds 4, register 7 holds 8, and 100
  // and 101 hold their own numbers. One listening line is awaited, as both framers serve over TCP.
  Pymodbus()
      : peer("/usr/bin/python3",
             {KORVANE_PYMODBUS_PEER, GetParam() == "tcp" ? "socket" : "rtu", "--unit", "7",
              "--holding", "0=0x41A4,0,3,4,5,6,7,8", "--holding", "100=100,101", "--ident",
              "Acme Meters,AM-200,2.1", "--log-reads"},
             1) {}

  std::string uri(std::string_view query) const {
    return (GetParam() == "tcp" ? "modbus+tcp://" : "modbus+rtu+tcp://") + peer.tcpAddress + "?" +
           std::string(query);
  }
  // Collects the log until 200 ms pass without a new line. Lines are consumed, so a second call
  // would return only later requests.
  std::vector<std::string> served() {
    std::vector<std::string> lines;
    for (std::string l; !(l = peer.nextLine(200ms)).empty();) lines.push_back(l);
    return lines;
  }

  test::ModbusServer peer;
  Context ctx = Context::background().withTimeout(30s);
  Client client;
};

TEST_P(Pymodbus, ReadsMergedRequestsEachValueItsOwn) {
  // The first three addresses leave gaps of one register (2) and three registers (4 to 6). Both
  // are within merge_gap=3, so they become one request for registers 0 to 7, while register 100
  // needs its own.
  ASSERT_TRUE(client.Open(ctx, uri("unit=7&merge_gap=3")));
  const auto r = client.ReadBatch(
      ctx, specs({"holding/0@f32be", "holding/3@u16", "holding/7", "holding/100:2"}), {});
  ASSERT_EQ(r.size(), 4u);
  for (const proto::Reading& reading : r) ASSERT_TRUE(reading.Got) << reading.Got.error().message();
  // Registers 0x41A4 and 0 form the float 0x41A40000, which is 20.5.
  EXPECT_EQ(std::get<float>(r[0].Got->Decoded), 20.5f);
  EXPECT_EQ(std::get<uint64_t>(r[1].Got->Decoded), 4u);
  EXPECT_EQ(r[2].Got->Bytes, (Bytes{0, 8}));
  EXPECT_EQ(r[3].Got->Bytes, (Bytes{0, 100, 0, 101}));
  EXPECT_THAT(served(), ElementsAre("read fc3 0+8", "read fc3 100+2"));
  EXPECT_TRUE(client.Close());
}

TEST_P(Pymodbus, AMissingUnitFailsEveryAddressAfterOneRequest) {
  ASSERT_TRUE(client.Open(ctx, uri("unit=9&timeout=200ms")));
  const auto r = client.ReadBatch(ctx, specs({"holding/0", "holding/100"}), {});
  ASSERT_FALSE(r[0].Got);
  ASSERT_FALSE(r[1].Got);
  // The second failure is marked as shared, meaning that it was taken over from the first request
  // instead of being waited for again.
  EXPECT_TRUE(r[1].Shared);
  EXPECT_THAT(served(), ::testing::IsEmpty());
  EXPECT_TRUE(client.Close());
}

TEST_P(Pymodbus, ReadsTheDeviceIdentification) {
  ASSERT_TRUE(client.Open(ctx, uri("unit=7")));
  const auto r = client.ReadBatch(ctx, specs({"ident", "holding/3"}), {});
  ASSERT_TRUE(r[0].Got) << r[0].Got.error().message();
  const auto* obj = std::get_if<std::shared_ptr<const proto::DecodedObject>>(&r[0].Got->Decoded);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(json::write([&](json::Writer& w) { (*obj)->writeJSON(w); }).value(),
            R"({"vendor_name":"Acme Meters","product_code":"AM-200","revision":"2.1"})");
  // A register read in the same batch shows that the identification exchange leaves the connection
  // usable.
  ASSERT_TRUE(r[1].Got);
  EXPECT_EQ(r[1].Got->Bytes, (Bytes{0, 4}));
  EXPECT_TRUE(client.Close());
}

INSTANTIATE_TEST_SUITE_P(Modbus, Pymodbus, ::testing::Values("tcp", "rtu"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace korvane::modbus
