#pragma once

// The line settings of a serial port, and the termios2 calls that apply and
// read them. The kernel's termios2 header clashes with <termios.h>, so only
// serial_settings.cpp includes it.

#include <string>

#include "base/error.hpp"

namespace korvane::platform {

enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };

struct SerialSettings {
  int baud = 9600;   // any positive rate, standard or not
  int dataBits = 8;  // 5 to 8
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;

  bool operator==(const SerialSettings&) const = default;
};

// "9600 8N1" style, for messages and logs.
std::string formatSettings(const SerialSettings& s);

namespace detail {

// Puts the tty into raw mode with `s` through TCSETS2, so any baud rate is
// accepted (BOTHER) and a pty that drops the parity is no error. Yields 0 or
// an errno; EINVAL for settings out of range.
int applyLineSettings(int fd, const SerialSettings& s);

// Reads the settings in force through TCGETS2; yields 0 or an errno.
int readLineSettings(int fd, SerialSettings& out);

}  // namespace detail
}  // namespace korvane::platform
