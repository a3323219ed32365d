/*
 * Pins the full text of the error for a silent meter, on a serial line and behind a gateway, each
 * by primary and by secondary address. The text is compared whole, because the commands it
 * suggests must carry the right URI and options.
 */
#include "proto/mbus/no_answer.hpp"

#include <gtest/gtest.h>

namespace korvane::mbus {
namespace {

using namespace std::chrono_literals;

TEST(NoAnswer, NamesTheMeterTheWaitAndTheNextStep) {
  const Where serial{"mbus+rtu:///dev/ttyUSB0?baud=2400", "2400 8E1"};
  const Where gateway{"mbus+tcp://10.0.0.5:10001", ""};
  // The wait is rounded for reading: 2722ms becomes 2.7s and 199ms becomes 200ms. With a secondary
  // address the text names that address and leaves out the 253.
  const struct {
    Where where;
    int primary;
    std::string secondary;
    Duration waited;
    std::string message;
  } cases[] = {
      {serial, 17, "", 2722ms,
       "no answer from M-Bus address 17 within 2.7s at 2400 8E1: check the address (korvane scan "
       "'mbus+rtu:///dev/ttyUSB0?baud=2400') and the line settings (korvane diagnose "
       "'mbus+rtu:///dev/ttyUSB0?baud=2400' --address 17)"},
      {serial, 253, "12345678.FFFF.FF.FF", 199ms,
       "no answer from M-Bus meter 12345678.FFFF.FF.FF within 200ms at 2400 8E1: check the "
       "secondary address (korvane scan 'mbus+rtu:///dev/ttyUSB0?baud=2400' --secondary) and the "
       "line settings (korvane diagnose)"},
      {gateway, 5, "", 3s,
       "no answer from M-Bus address 5 within 3s through the gateway: check the address (korvane "
       "scan 'mbus+tcp://10.0.0.5:10001') and the gateway's line settings"},
      {gateway, 253, "12345678.FFFF.FF.FF", 3s,
       "no answer from M-Bus meter 12345678.FFFF.FF.FF within 3s through the gateway: check the "
       "secondary address (korvane scan 'mbus+tcp://10.0.0.5:10001' --secondary) and the gateway's "
       "line settings"},
  };
  for (const auto& c : cases) {
    const Error err = noAnswer(c.where, c.primary, c.secondary, c.waited, errDeadlineExceeded);
    EXPECT_EQ(err.message(), c.message);
    // The new text must not hide the cause: callers still recognise the deadline by is().
    EXPECT_TRUE(err.is(errDeadlineExceeded));
  }
}

}  // namespace
}  // namespace korvane::mbus
