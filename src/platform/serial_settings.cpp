#include "platform/serial_settings.hpp"

#include <asm/termbits.h>
#include <fmt/format.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace korvane::platform {

std::string formatSettings(const SerialSettings& s) {
  const char parity = s.parity == Parity::None ? 'N' : s.parity == Parity::Odd ? 'O' : 'E';
  return fmt::format("{} {}{}{}", s.baud, s.dataBits, parity, s.stopBits == StopBits::Two ? 2 : 1);
}

namespace detail {

int applyLineSettings(int fd, const SerialSettings& s) {
  if (s.baud <= 0 || s.dataBits < 5 || s.dataBits > 8) return EINVAL;
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return errno;

  // Raw bytes in both directions: no echo, no line editing, no translation,
  // no software flow control. IGNPAR stays off: a damaged byte must be seen.
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                 INPCK | IGNPAR | IUCLC | IMAXBEL);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  // Ignore modem control lines (an adapter without carrier must not block)
  // and use no hardware flow control.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(s.baud);
  t.c_ospeed = static_cast<speed_t>(s.baud);
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= sizes[s.dataBits - 5];
  if (s.parity != Parity::None) t.c_cflag |= PARENB;
  if (s.parity == Parity::Odd) t.c_cflag |= PARODD;
  if (s.stopBits == StopBits::Two) t.c_cflag |= CSTOPB;
  // With parity, check it and mark damaged bytes (FF 00 <byte>, a genuine
  // FF doubled) instead of passing them on as data.
  if (s.parity != Parity::None) t.c_iflag |= INPCK | PARMRK;

  // Set directly: glibc's tcsetattr re-reads the settings and fails when a
  // pty dropped the parity, although the call itself succeeded.
  return ::ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

int readLineSettings(int fd, SerialSettings& out) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return errno;
  out.baud = static_cast<int>(t.c_ospeed);
  switch (t.c_cflag & CSIZE) {
    case CS5:
      out.dataBits = 5;
      break;
    case CS6:
      out.dataBits = 6;
      break;
    case CS7:
      out.dataBits = 7;
      break;
    default:
      out.dataBits = 8;
      break;
  }
  out.parity = (t.c_cflag & PARENB) == 0   ? Parity::None
               : (t.c_cflag & PARODD) != 0 ? Parity::Odd
                                           : Parity::Even;
  out.stopBits = (t.c_cflag & CSTOPB) != 0 ? StopBits::Two : StopBits::One;
  return 0;
}

}  // namespace detail
}  // namespace korvane::platform
