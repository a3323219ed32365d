/*
 * Checks how a serial address becomes a path and line settings, how a near port name is picked for
 * a mistyped one, and how a failed open is worded. Each test walks a table and passes in what the
 * system would have supplied, the port list and the errno value, so no serial port is opened. The
 * target built from the address and the list of ports meet in the error text, which also draws on
 * the near-name search.
 */
#include "proto/modbus/serial_open.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fd.hpp"

namespace korvane::modbus {
namespace {

using platform::Parity;
using platform::StopBits;

// Settings missing from the query come out as 9600 8N1. Parity is accepted as a word or a single
// letter in either case, an unrelated key such as unit=3 changes nothing, and %20 in the path is
// decoded to a space.
TEST(SerialAddress, ReadsLineSettingsAndFallsBackSilently) {
  const struct {
    std::string_view addr;
    std::string_view path;
    platform::SerialSettings want;
  } cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0", {9600, 8, Parity::None, StopBits::One}},
      {"/dev/ttyUSB0?parity=even&stop=2", "/dev/ttyUSB0", {9600, 8, Parity::Even, StopBits::Two}},
      {"/dev/ttyS1?baud=19200&data=7&parity=o",
       "/dev/ttyS1",
       {19200, 7, Parity::Odd, StopBits::One}},
      {"/dev/ttyS1?parity=E&unit=3", "/dev/ttyS1", {9600, 8, Parity::Even, StopBits::One}},
      {"/dev/ttyS1?parity=ODD", "/dev/ttyS1", {9600, 8, Parity::Odd, StopBits::One}},
      {"/dev/ttyS1?parity=n&stop=1", "/dev/ttyS1", {9600, 8, Parity::None, StopBits::One}},
      {"/dev/serial/by-id/usb-FTDI%20x", "/dev/serial/by-id/usb-FTDI x", {}},
  };
  for (const auto& c : cases) {
    const SerialTarget got =
        serialTarget(proto::DeviceURI::Parse("modbus+rtu://" + std::string(c.addr)).value());
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.settings, c.want) << c.addr;
  }
}

// Case is ignored and a single wrong letter is tolerated, but ttyACM7 differs from ttyUSB0 in four
// characters and gets no suggestion. ttyUS0 is one letter short of ttyUSB0 and one letter over
// ttyS0; the port listed first is the one expected.
TEST(ClosestDevice, SuggestsOnlyNearNames) {
  const std::vector<std::string> ports = {"/dev/ttyUSB0", "/dev/ttyS0"};
  const struct {
    std::string_view path;
    std::optional<std::string> want;
  } cases[] = {
      {"/dev/ttyUSB9", "/dev/ttyUSB0"}, {"/dev/ttyUS0", "/dev/ttyUSB0"},
      {"/dev/ttyusbo", "/dev/ttyUSB0"},  // letter O for the digit zero
      {"/dev/TTYUSB0", "/dev/ttyUSB0"}, {"/dev/ttyACM7", std::nullopt},
      {"/dev/ttyS1", "/dev/ttyS0"},     {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(closestDevice(c.path, ports), c.want) << c.path;
  EXPECT_EQ(closestDevice("/dev/ttyUSB9", {}), std::nullopt);
  // Equal scores: the first port in list order wins.
  const std::vector<std::string> twins = {"/dev/ttyUSB1", "/dev/ttyUSB2"};
  EXPECT_EQ(closestDevice("/dev/ttyUSB3", twins), "/dev/ttyUSB1");
}

// The text is built in a fixed order: what failed, the available ports, a suggestion if there is
// one, then the cause. The line settings, 19200 8E2 here, appear only in the busy case.
TEST(SerialOpenError, ExplainsWhatTheSystemRefused) {
  const SerialTarget target{"/dev/ttyUSB9", {19200, 8, Parity::Even, StopBits::Two}};
  const std::vector<std::string> one = {"/dev/ttyUSB0"};
  const std::vector<std::string> two = {"/dev/ttyS0", "/dev/ttyUSB9"};
  const struct {
    int code;
    std::vector<std::string> ports;
    std::string want;
  } cases[] = {
      {ENOENT, one,
       "open serial /dev/ttyUSB9: device not found; available ports: /dev/ttyUSB0; did you mean "
       "/dev/ttyUSB0?: open /dev/ttyUSB9: no such file or directory"},
      {ENOENT,
       {},
       "open serial /dev/ttyUSB9: device not found; no serial ports detected on this system: "
       "open /dev/ttyUSB9: no such file or directory"},
      {EACCES, one,
       "open serial /dev/ttyUSB9: permission denied (try adding your user to 'dialout' group and "
       "re-login, or use sudo); available ports: /dev/ttyUSB0; did you mean /dev/ttyUSB0?: open "
       "/dev/ttyUSB9: permission denied"},
      // The port itself is listed: no suggestion to use what was asked for.
      {EBUSY, two,
       "open serial /dev/ttyUSB9 (19200 8E2); available ports: "
       "/dev/ttyS0, /dev/ttyUSB9: open /dev/ttyUSB9: device or resource busy"},
  };
  for (const auto& c : cases) {
    const Error cause = platform::systemError(c.code, "open /dev/ttyUSB9");
    const Error err = serialOpenError(target, cause, c.ports);
    EXPECT_EQ(err.message(), c.want);
    // Wrapping must keep the errno reachable, so that a caller can still tell the causes apart
    // without reading the text.
    EXPECT_EQ(platform::errnoOf(err), c.code);
  }
}

}  // namespace
}  // namespace korvane::modbus
