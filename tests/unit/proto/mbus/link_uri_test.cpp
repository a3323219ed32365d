/*
 * Checks how the serial line settings and the timeout are taken from the query of a parsed device
 * URI. Each table pairs a query, appended to a fixed base URI, with the wanted result, and a
 * failure prints the query. Without parameters the results are 2400 8E1 and 3s.
 */
#include "proto/mbus/link_uri.hpp"

#include <gtest/gtest.h>

namespace korvane::mbus {
namespace {

using namespace std::chrono_literals;
using platform::Parity;
using platform::SerialSettings;
using platform::StopBits;

TEST(LinkURI, SerialParametersAndTheirDefaults) {
  // A parameter with an empty value counts as absent, so "?baud=&data=" still gives 2400 and 8.
  const std::pair<std::string, SerialSettings> cases[] = {
      {"", {2400, 8, Parity::Even, StopBits::One}},
      {"?baud=9600&data=7&parity=N&stop=2", {9600, 7, Parity::None, StopBits::Two}},
      {"?parity=n", {2400, 8, Parity::None, StopBits::One}},
      {"?parity=none", {2400, 8, Parity::None, StopBits::One}},
      {"?parity=Odd", {2400, 8, Parity::Odd, StopBits::One}},
      {"?baud=&data=", {2400, 8, Parity::Even, StopBits::One}},
      {"?baud=300&baud=9600", {300, 8, Parity::Even, StopBits::One}},  // the first counts
  };
  for (const auto& [query, want] : cases) {
    const auto uri = proto::DeviceURI::Parse("mbus+rtu:///dev/ttyUSB0" + query).value();
    EXPECT_EQ(serialParams(uri), want) << query;
  }
}

TEST(LinkURI, Timeout) {
  const std::pair<std::string, Duration> cases[] = {
      {"", 3s},
      {"?timeout=250ms", 250ms},
  };
  for (const auto& [query, want] : cases) {
    const auto uri = proto::DeviceURI::Parse("mbus+tcp://10.0.0.5:10001" + query).value();
    EXPECT_EQ(timeoutParam(uri), want) << query;
  }
}

}  // namespace
}  // namespace korvane::mbus
