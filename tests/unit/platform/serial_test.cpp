/*
 * Drives SerialPort against a pseudo-terminal: the port opens the slave path while the test plays
 * the device on the master end. The fixture SerialOverPty owns the pty and a ten second context,
 * and small helpers move bytes on either side. The tests that follow it work without the fixture
 * and cover the decoding of parity marks, the lock files, the typing of open errors and the
 * listing of devices, mostly in a scratch directory. A port holds its device exclusively, so a
 * test must close or destroy one port before it can open the same path again.
 */
#include "platform/serial.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/files.hpp"
#include "platform/pty.hpp"
#include "platform/serial_lock.hpp"
#include "unit/platform/temp_dir.hpp"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A string_view made from a plain literal stops at the first NUL, so a payload holding 0x00 would
// be cut short here.
std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Reads from the pty master until `n` bytes came or a second passed.
std::string readMaster(int master, size_t n) {
  std::string got;
  const auto until = Clock::now() + 1s;
  while (got.size() < n && Clock::now() < until) {
    pollfd p{master, POLLIN, 0};
    // Polling in slices of 50 ms brings the loop back to its time check, so a silent line ends it
    // soon after the second is over.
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
    // Zero bytes without an error means that the second passed in silence, so the caller gets the
    // shorter text and its comparison fails.
    if (!r || *r == 0) break;
    got.append(buf, buf + *r);
  }
  return got;
}

// The byte count of a read, or a failure of the test when it erred.
size_t count(const Result<size_t>& r) {
  if (!r) ADD_FAILURE() << r.error().message();
  // SIZE_MAX matches no count a test expects, so an erred read cannot pass for a timeout, which is
  // 0.
  return r.value_or(SIZE_MAX);
}

// ASSERT macros need a function returning void. A failure in here ends only this helper; the
// calling test goes on.
void writeMaster(int master, std::string_view s) {
  ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Gives each test a fresh pty, whose slave stays open here beside the port's own descriptor. That
// lets a test look at the terminal settings from outside the port, and lets the port be closed and
// opened again on the same line.
class SerialOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = openPty();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use pty unchecked.
    ASSERT_TRUE(p) << p.error().message();
    pty = std::move(*p);
  }

  SerialPort openPort(const SerialSettings& s = {}) {
    auto port = SerialPort::open(pty.slavePath, s);
    // ASSERT cannot be used in a function that returns a value, hence the exception.
    if (!port) throw std::runtime_error(port.error().message());  // gtest reports it
    return std::move(*port);
  }

  PtyPair pty;
  // Bounds the waits that have no timeout of their own, such as the reads with Duration::zero()
  // below.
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
    // Destroyed at the end of each pass, which must free the line, or the next pass would find the
    // port in use.
    auto port = openPort(want);
    auto got = ptySettings(pty.master.get());
    ASSERT_TRUE(got) << got.error().message();
    // Only the baud rate and the stop bits are compared, because the pty does not keep all that
    // was asked: the 2400 8E1 case loses its parity.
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
  // The settings read as baud rate, data bits, parity letter and stop bits, so 9600 with 9 data
  // bits, no parity and one stop bit is "9600 9N1".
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
  // The stored timeout serves the read overload that takes none; the call above passed its own.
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
  // Waiting for one byte makes sure the write has come through to the port before the discard,
  // which otherwise might run too early and leave bytes to turn up later.
  ASSERT_EQ(count(port.read(ctx, {buf, 1}, 1s)), 1u);  // the rest of "stale" is now waiting
  ASSERT_TRUE(port.discardInput());
  ASSERT_TRUE(port.discardOutput());
  EXPECT_EQ(count(port.read(ctx, buf, 30ms)), 0u);
  writeMaster(pty.master.get(), "new");
  EXPECT_EQ(readPort(port, ctx, 3), "new");
}

TEST_F(SerialOverPty, VanishedLineIsAnErrorNotSilence) {
  auto port = openPort();
  // With both ends of the fixture closed, only the port still has the line open. Since a read of
  // zero bytes stands for a quiet line, the hang-up has to come back as an error, or a caller
  // would take a vanished device for one that does not answer.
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
  // Duration::zero() sets no time limit on the read, so only the close 20 ms later, or the end of
  // ctx, can wake it.
  auto n = port.read(ctx, buf, Duration::zero());
  // Join before any ASSERT: a failed one returns at once, and destroying a thread that is still
  // joinable terminates the whole process.
  closer.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(errClosed)) << n.error().message();
  EXPECT_EQ(n.error().message(), "read " + pty.slavePath + ": file already closed");
  // Closing twice is an error, not a silent success.
  EXPECT_FALSE(port.close());
  EXPECT_FALSE(port.writeAll(ctx, bytes("x")));

  auto other = openPort();
  // cctx is derived from ctx, so cancelling it ends this read and leaves ctx usable.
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
  auto port = openPort();
  // flock conflicts between two opens of one process too, and binds root.
  auto second = SerialPort::open(pty.slavePath, {});
  ASSERT_FALSE(second);
  // The holder named is this very process. Its name is cut to 15 characters, the length the kernel
  // keeps for a process name: "serial_port_tests" would show as "serial_port_tes".
  EXPECT_EQ(second.error().message(),
            fmt::format("port {} is in use by PID {} ({})", pty.slavePath, ::getpid(),
                        std::string(program_invocation_short_name).substr(0, 15)));
  ASSERT_TRUE(port.close());
  // The simulator still holds the slave, yet we can open it again.
  EXPECT_TRUE(SerialPort::open(pty.slavePath, {}));
}

TEST_F(SerialOverPty, ChecksParityOnlyWhenTheLineHasIt) {
  for (Parity parity : {Parity::None, Parity::Even, Parity::Odd}) {
    auto port = openPort({2400, 8, parity, StopBits::One});
    termios t{};
    // Terminal settings belong to the tty and not to a descriptor, so the fixture's slave shows
    // what the port has set through its own.
    ASSERT_EQ(::tcgetattr(pty.slave.get(), &t), 0);
    const bool checked = parity != Parity::None;
    // INPCK turns on the check of incoming parity and PARMRK has a bad byte marked in the data.
    // Without parity both must be off, or FF bytes would be doubled for nothing.
    EXPECT_EQ((t.c_iflag & INPCK) != 0, checked) << static_cast<int>(parity);
    EXPECT_EQ((t.c_iflag & PARMRK) != 0, checked) << static_cast<int>(parity);
    EXPECT_EQ(t.c_iflag & IGNPAR, 0u) << "a damaged byte is never dropped unseen";
  }
}

TEST_F(SerialOverPty, GenuineFFBytesSurviveTheParityMarks) {
  // The line discipline doubles each FF while PARMRK is on.
  auto port = openPort({2400, 8, Parity::Even, StopBits::One});
  // These four bytes reach the port as seven, FF FF 41 FF FF FF FF, and the read has to fold each
  // pair back into one FF.
  writeMaster(pty.master.get(), "\xff\x41\xff\xff");
  EXPECT_EQ(readPort(port, ctx, 4), "\xff\x41\xff\xff");
}

// Feeds unmarkBytes single chunks of marked input. FF FF stands for one FF, and FF 00 x for a byte
// x that came in damaged. A run stops at a damaged byte, so the caller learns of it apart from the
// good data.
TEST(ParityMarks, DamagedBytesNeverBecomeData) {
  // want lists consumed, produced and bad in that order. For 68 FF 00 E5 16 the first run takes
  // just the 68; a second call starting at the FF is then the next case, which consumes three
  // bytes, produces none and sets bad. outRoom limits a run as well: with room for 2, the 03 stays
  // unconsumed.
  struct Case {
    std::vector<uint8_t> in;
    size_t outRoom;
    MarkedRun want;
    std::vector<uint8_t> produced;
  };
  const Case cases[] = {
      {{0x68, 0x03}, 8, {2, 2, false}, {0x68, 0x03}},
      {{0xFF, 0xFF, 0x16}, 8, {3, 2, false}, {0xFF, 0x16}},
      // A marked E5 is reported alone, after the good bytes in front of it.
      {{0x68, 0xFF, 0x00, 0xE5, 0x16}, 8, {1, 1, false}, {0x68}},
      {{0xFF, 0x00, 0xE5, 0x16}, 8, {3, 0, true}, {}},
      {{0xFF, 0x00, 0x00}, 8, {3, 0, true}, {}},  // a break
      // An escape cut off by the end of a read waits for its rest.
      {{0x10, 0xFF}, 8, {1, 1, false}, {0x10}},
      {{0xFF, 0x00}, 8, {0, 0, false}, {}},
      {{0x01, 0x02, 0x03}, 2, {2, 2, false}, {0x01, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    std::vector<uint8_t> out(c.outRoom);
    const MarkedRun run = unmarkBytes(c.in, out);
    EXPECT_EQ(run.consumed, c.want.consumed);
    EXPECT_EQ(run.bad, c.want.bad);
    // Must hold before the next line, which uses produced as an offset into out; a count that is
    // too large would reach past its end.
    ASSERT_EQ(run.produced, c.want.produced);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + run.produced), c.produced);
  }
}

TEST(PortLockFile, HoldsOurPidAndTakesOverOnlyAStaleOne) {
  TempDir dir;
  auto pty = openPty().value();
  const std::string file = dir / lockFileName(pty.slavePath);
  // A PID that is surely gone: a child that has been reaped.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);

  for (const std::string& stale : {fmt::format("{:>10}\n", gone), std::string("garbage\n")}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // acquire looks at it. Each pass writes the file anew because the release below has removed
    // it.
    std::ofstream(file) << stale;
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
    Fd fd(::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    auto lock = PortLock::acquire(fd.get(), pty.slavePath, dir.path());
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_EQ(lock->lockFile(), file);
    // The file holds the PID right-aligned in ten columns and a newline, so PID 1234 is written as
    // six spaces, 1234 and a newline.
    EXPECT_EQ(readFile(file).value(), fmt::format("{:>10}\n", ::getpid()));
    lock->release();
    EXPECT_FALSE(std::filesystem::exists(file)) << "released with the port";
  }

  // A live holder (init, PID 1) keeps its port.
  std::ofstream(file) << "         1\n";
  Fd fd(::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  auto lock = PortLock::acquire(fd.get(), pty.slavePath, dir.path());
  ASSERT_FALSE(lock);
  EXPECT_TRUE(
      lock.error().message().starts_with(fmt::format("port {} is in use by PID 1", pty.slavePath)))
      << lock.error().message();
  // A refused attempt must leave the holder's file as it was.
  EXPECT_EQ(readFile(file).value(), "         1\n");
}

TEST(PortLockFile, NeverFollowsALinkPlantedInTheLockDirectory) {
  TempDir dir;
  auto pty = openPty().value();
  const std::string victim = dir / "victim";
  std::ofstream(victim) << "keep\n";
  const std::string file = dir / lockFileName(pty.slavePath);
  // "keep" is no PID, so the lock counts as stale and is taken over. Writing through the link
  // would overwrite victim; the link itself has to give way instead.
  std::filesystem::create_symlink(victim, file);
  Fd fd(::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  auto lock = PortLock::acquire(fd.get(), pty.slavePath, dir.path());
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(readFile(victim).value(), "keep\n");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
}

TEST(PortLockFile, NamesTheDeviceTheWayOtherProgramsLookForIt) {
  // Only the part after the last slash goes into the name, and a name without a slash is used
  // whole.
  EXPECT_EQ(lockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(lockFileName("/dev/pts/3"), "LCK..3");
  EXPECT_EQ(lockFileName("ttyS1"), "LCK..ttyS1");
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
  // An error that carries no errno falls into Other instead of being guessed at.
  EXPECT_EQ(classifyOpenError(Error("no errno here")), OpenFailure::Other);
}

TEST(SerialOpen, UnreadableDeviceIsTypedPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
  TempDir dir;
  const auto path = dir.write("ttyUSB0", "");
  // Mode 0 shuts out the owner too, so the open fails with EACCES for any user but root.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  auto port = SerialPort::open(path, {});
  ASSERT_FALSE(port);
  EXPECT_EQ(classifyOpenError(port.error()), OpenFailure::PermissionDenied);
  EXPECT_EQ(port.error().message(), "open " + path + ": permission denied");
}

TEST(SerialOpen, FileThatIsNoTtyIsRefused) {
  TempDir dir;
  const auto path = dir.write("notatty", "");
  // A regular file opens without trouble and fails only when the terminal settings are applied, so
  // the message speaks of configuring. The empty settings show the defaults, 9600 8N1.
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
  // ttyS10 has no type file at all and is still listed; only the 0 found here removes ttyS1.
  dir.write("sys/ttyS1/type", "0\n");  // a UART the kernel found no hardware for
  const auto dev = dir / "dev";
  // The order is that of plain text, not of numbers, and runs over the whole path: rfcomm0 before
  // serial/, then the tty names. tty1, ttySAC0, console and a ttyUSB without a number are left
  // out.
  EXPECT_EQ(listSerialPortsIn(dev, dir / "sys"),
            (std::vector<std::string>{dev + "/rfcomm0", dev + "/serial/by-id/usb-FTDI-if00",
                                      dev + "/ttyACM0", dev + "/ttyAMA0", dev + "/ttyS0",
                                      dev + "/ttyS10", dev + "/ttyUSB0", dev + "/ttyUSB1"}));
  // A missing device directory gives an empty list, not an error.
  EXPECT_TRUE(listSerialPortsIn(dir / "missing", dir / "sys").empty());
}

}  // namespace
}  // namespace korvane::platform
