#include "platform/serial.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/pty.hpp"
#include "unit/platform/temp_dir.hpp"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Reads from the pty master until `n` bytes came or a second passed.
std::string readMaster(int master, size_t n) {
  std::string got;
  const auto until = Clock::now() + 1s;
  while (got.size() < n && Clock::now() < until) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    const ssize_t r = ::read(master, buf, sizeof buf);
    if (r > 0) got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

// Reads from the port until `n` bytes came; a timeout or error ends it early.
std::string readPort(SerialPort& port, const Context& ctx, size_t n) {
  std::string got;
  uint8_t buf[64];
  while (got.size() < n) {
    auto r = port.read(ctx, buf, 1s);
    if (!r || *r == 0) break;
    got.append(buf, buf + *r);
  }
  return got;
}

// The byte count of a read, or a failure of the test when it erred.
size_t count(const Result<size_t>& r) {
  if (!r) ADD_FAILURE() << r.error().message();
  return r.value_or(SIZE_MAX);
}

void writeMaster(int master, std::string_view s) {
  ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

class SerialOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = openPty();
    ASSERT_TRUE(p) << p.error().message();
    pty = std::move(*p);
  }

  SerialPort openPort(const SerialSettings& s = {}) {
    auto port = SerialPort::open(pty.slavePath, s);
    if (!port) throw std::runtime_error(port.error().message());  // gtest reports it
    return std::move(*port);
  }

  PtyPair pty;
  Context ctx = Context::background().withTimeout(10s);
};

TEST_F(SerialOverPty, AppliesBaudAndStopBitsTheLineKeeps) {
  const SerialSettings cases[] = {
      {1234, 8, Parity::None, StopBits::One},  // not a standard rate
      {2400, 8, Parity::Even, StopBits::One},  // parity the pty drops is no error
      {9600, 8, Parity::None, StopBits::Two},
      {115200, 7, Parity::Odd, StopBits::Two},
  };
  for (const auto& want : cases) {
    SCOPED_TRACE(formatSettings(want));
    auto port = openPort(want);
    auto got = ptySettings(pty.master.get());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->baud, want.baud);
    EXPECT_EQ(got->stopBits, want.stopBits);
  }
}

TEST_F(SerialOverPty, ReconfiguresAnOpenPortAndKeepsTalking) {
  auto port = openPort({2400, 8, Parity::Even, StopBits::One});
  ASSERT_TRUE(port.setMode({1234, 8, Parity::None, StopBits::Two}));
  auto got = ptySettings(pty.master.get());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->baud, 1234);
  EXPECT_EQ(got->stopBits, StopBits::Two);

  ASSERT_TRUE(port.writeAll(ctx, bytes("\x10\x40\x05\x45\x16")));
  EXPECT_EQ(readMaster(pty.master.get(), 5), "\x10\x40\x05\x45\x16");
  writeMaster(pty.master.get(), "\xE5");
  EXPECT_EQ(readPort(port, ctx, 1), "\xE5");
}

TEST_F(SerialOverPty, RefusesSettingsOutOfRange) {
  auto port = openPort();
  auto r = port.setMode({9600, 9, Parity::None, StopBits::One});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "configure " + pty.slavePath + " for 9600 9N1: invalid data bits 9 (want 5 to 8)");
  r = port.setMode({0, 8, Parity::None, StopBits::One});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "configure " + pty.slavePath + " for 0 8N1: invalid baud rate 0");
}

TEST_F(SerialOverPty, ReadTimeoutYieldsNoBytesAndNoError) {
  auto port = openPort();
  uint8_t buf[16];
  EXPECT_EQ(count(port.read(ctx, buf, 30ms)), 0u);
  port.setReadTimeout(30ms);
  EXPECT_EQ(port.readTimeout(), 30ms);
  EXPECT_EQ(count(port.read(ctx, buf)), 0u);

  // Bytes that arrive end the wait with what is there.
  writeMaster(pty.master.get(), "abc");
  EXPECT_EQ(readPort(port, ctx, 3), "abc");
}

TEST_F(SerialOverPty, DiscardInputDropsPendingBytes) {
  auto port = openPort();
  writeMaster(pty.master.get(), "stale");
  uint8_t buf[16];
  ASSERT_EQ(count(port.read(ctx, {buf, 1}, 1s)), 1u);  // the rest of "stale" is now waiting
  ASSERT_TRUE(port.discardInput());
  ASSERT_TRUE(port.discardOutput());
  EXPECT_EQ(count(port.read(ctx, buf, 30ms)), 0u);
  writeMaster(pty.master.get(), "new");
  EXPECT_EQ(readPort(port, ctx, 3), "new");
}

TEST_F(SerialOverPty, VanishedLineIsAnErrorNotSilence) {
  auto port = openPort();
  pty.master.reset();
  pty.slave.reset();
  uint8_t buf[16];
  auto n = port.read(ctx, buf, 5s);
  ASSERT_FALSE(n) << "read returned " << *n << " bytes";
  EXPECT_FALSE(n.error().is(errDeadlineExceeded));
  EXPECT_TRUE(n.error().message().starts_with("read " + pty.slavePath + ": "))
      << n.error().message();
}

TEST_F(SerialOverPty, CloseOrCancelEndsAWaitingRead) {
  auto port = openPort();
  uint8_t buf[16];
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(port.close());
  });
  auto n = port.read(ctx, buf, Duration::zero());
  closer.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(errClosed)) << n.error().message();
  EXPECT_EQ(n.error().message(), "read " + pty.slavePath + ": file already closed");
  EXPECT_FALSE(port.close());
  EXPECT_FALSE(port.writeAll(ctx, bytes("x")));

  auto other = openPort();
  auto [cctx, cancel] = ctx.withCancel();
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  n = other.read(cctx, buf, Duration::zero());
  canceller.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(errCanceled));
}

TEST_F(SerialOverPty, HoldsThePortExclusivelyUntilClosed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may open an exclusive tty";
  auto port = openPort();
  auto second = SerialPort::open(pty.slavePath, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "open " + pty.slavePath + ": device or resource busy");
  ASSERT_TRUE(port.close());
  // The simulator still holds the slave, yet we can open it again.
  EXPECT_TRUE(SerialPort::open(pty.slavePath, {}));
}

TEST(SerialOpen, MissingDeviceIsTypedNotFound) {
  auto port = SerialPort::open("/dev/ttyKORVANE-missing9", {});
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().message(), "open /dev/ttyKORVANE-missing9: no such file or directory");
  EXPECT_EQ(classifyOpenError(port.error()), OpenFailure::NotFound);
  // The classification survives the callers' wrapping.
  EXPECT_EQ(classifyOpenError(wrapf(port.error(), "open serial x")), OpenFailure::NotFound);
}

TEST(SerialOpen, ClassifiesErrnoValues) {
  const std::pair<int, OpenFailure> cases[] = {
      {ENOENT, OpenFailure::NotFound},
      {ENODEV, OpenFailure::NotFound},
      {ENXIO, OpenFailure::NotFound},
      {EACCES, OpenFailure::PermissionDenied},
      {EPERM, OpenFailure::PermissionDenied},
      {EBUSY, OpenFailure::Other},
      {EIO, OpenFailure::Other},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(classifyOpenErrno(code), want) << code;
  EXPECT_EQ(classifyOpenError(Error("no errno here")), OpenFailure::Other);
}

TEST(SerialOpen, UnreadableDeviceIsTypedPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
  TempDir dir;
  const auto path = dir.write("ttyUSB0", "");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  auto port = SerialPort::open(path, {});
  ASSERT_FALSE(port);
  EXPECT_EQ(classifyOpenError(port.error()), OpenFailure::PermissionDenied);
  EXPECT_EQ(port.error().message(), "open " + path + ": permission denied");
}

TEST(SerialOpen, FileThatIsNoTtyIsRefused) {
  TempDir dir;
  const auto path = dir.write("notatty", "");
  auto port = SerialPort::open(path, {});
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().message(),
            "configure " + path + " for 9600 8N1: inappropriate ioctl for device");
}

TEST(SerialList, FindsSerialDevicesSorted) {
  TempDir dir;
  for (const char* name :
       {"ttyUSB1", "ttyUSB0", "ttyS0", "ttyS1", "ttyS10", "ttyACM0", "ttyAMA0", "rfcomm0", "tty1",
        "ttySAC0", "ttyUSB", "console", "serial/by-id/usb-FTDI-if00"}) {
    dir.write(std::string("dev/") + name, "");
  }
  dir.write("sys/ttyS0/type", "4\n");
  dir.write("sys/ttyS1/type", "0\n");  // a UART the kernel found no hardware for
  const auto dev = dir / "dev";
  EXPECT_EQ(listSerialPortsIn(dev, dir / "sys"),
            (std::vector<std::string>{dev + "/rfcomm0", dev + "/serial/by-id/usb-FTDI-if00",
                                      dev + "/ttyACM0", dev + "/ttyAMA0", dev + "/ttyS0",
                                      dev + "/ttyS10", dev + "/ttyUSB0", dev + "/ttyUSB1"}));
  EXPECT_TRUE(listSerialPortsIn(dir / "missing", dir / "sys").empty());
}

}  // namespace
}  // namespace korvane::platform
