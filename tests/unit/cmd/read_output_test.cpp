/*
 * Checks two helpers for reading values: the time allowed for each read, worked out from the
 * device URI, and the printing of raw bytes as bit groups. Both tests are tables of inputs and
 * exact results.
 */
#include "cmd/read_output.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace korvane::cmd {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

TEST(PerSpecTimeout, FromTheURI) {
  // A maximal long frame is 261 bytes of 11 bits, 2871 bits. At 2400 baud, also the M-Bus default,
  // two take 2392.5 ms; with 330 ms that is 2722 ms, the fraction dropped. At 9600 baud the sum is
  // about 928 ms, so the 2 s floor applies. An empty `timeout=` counts as not given.
  const std::pair<std::string, Duration> cases[] = {
      // M-Bus: twice a maximal long frame plus 330 ms, never below 2 s.
      {"mbus+rtu:///dev/ttyUSB0?baud=2400", 2722ms},
      {"mbus+rtu:///dev/ttyUSB0", 2722ms},
      {"mbus+rtu:///dev/ttyUSB0?baud=300", 19470ms},
      {"mbus+rtu:///dev/ttyUSB0?baud=9600", 2s},
      {"MBUS+TCP://10.0.0.5:10001", 2722ms},
      // Everything else: 800 ms from 9600 baud on.
      {"modbus+rtu:///dev/ttyUSB0?baud=9600", 800ms},
      {"modbus+rtu:///dev/ttyUSB0?baud=115200", 800ms},
      {"modbus+rtu:///dev/ttyUSB0?baud=4800", 2s},
      {"modbus+tcp://10.0.0.1:502", 2s},
      {"bacnet+ip://192.168.20.171?device=1", 2s},
      // A wireless meter sends when it sends.
      {"wmbus+rtu:///dev/ttyUSB0?receiver=im871a", 60s},
      {"wmbus+file:///dev/stdin?timeout=5s", 5s},
      // An explicit timeout wins.
      {"modbus+tcp://10.0.0.1:502?timeout=500ms", 500ms},
      {"mbus+rtu:///dev/ttyUSB0?baud=300&timeout=1.5s", 1500ms},
      {"mbus+rtu:///dev/ttyUSB0?baud=300&timeout=", 19470ms},
  };
  for (const auto& [uri, want] : cases) {
    EXPECT_EQ(perSpecTimeout(proto::DeviceURI::Parse(uri).value()), want) << uri;
  }
}

TEST(Bits, GroupsPerByteCutAfterN) {
  // An n of 0 means all bits, and an n beyond the data is cut to what is there. The cut follows
  // the bit order: for 0x05 and n = 3, the first three are 000 from the top and 101 from the
  // bottom.
  const struct {
    Bytes bytes;
    size_t n;
    std::string msb, lsb;
  } cases[] = {
      {{}, 0, "", ""},
      {{}, 3, "", ""},
      {{0x01, 0xA4}, 0, "00000001 10100100", "10000000 00100101"},
      {{0x05}, 3, "000", "101"},
      {{0x05}, 0, "00000101", "10100000"},
      {{0xFF, 0x01}, 8, "11111111", "11111111"},
      {{0xFF, 0x01}, 9, "11111111 0", "11111111 1"},
      {{0x80}, 20, "10000000", "00000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bitsMSB(c.bytes, c.n), c.msb) << c.n;
    EXPECT_EQ(bitsLSB(c.bytes, c.n), c.lsb) << c.n;
  }
}

}  // namespace
}  // namespace korvane::cmd
