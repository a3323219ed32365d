// korvane-sim mbus as a process: raw M-Bus frames go in over its
// pseudo-terminal or its TCP gateway, and the answers must be what meters on
// a real bus would send.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

#include "base/text.hpp"
#include "integration/support/process.hpp"
#include "platform/serial.hpp"
#include "platform/tcp.hpp"

extern char** environ;

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const Bytes ack = {0xE5};
constexpr uint8_t sndNke = 0x40, reqUd2 = 0x7B, reqUd1 = 0x5A, sndUd = 0x53;
constexpr uint8_t selected = 253;

// Adds up in unsigned int and keeps the low byte, so the checksum wraps modulo 256: 0x53 + 0xFD =
// 0x150 gives 0x50.
uint8_t sum(std::span<const uint8_t> b) {
  return static_cast<uint8_t>(std::accumulate(b.begin(), b.end(), 0u));
}

// The checksum covers only the control and address bytes. c + a is computed as int and cut to a
// byte: 0x7B for 253 gives 0x7B + 0xFD = 0x178, sent as 0x78.
Bytes shortFrame(uint8_t c, uint8_t a) {
  return {0x10, c, a, static_cast<uint8_t>(c + a), 0x16};
}

// The length byte, sent twice, counts control, address, CI and data, but not the start bytes,
// checksum or stop byte. Three data bytes give a length of 6 and a frame of 12 bytes. The length
// is a single byte, so data can hold at most 252 bytes.
Bytes longFrame(uint8_t c, uint8_t a, uint8_t ci, Bytes data) {
  Bytes body{c, a, ci};
  body.insert(body.end(), data.begin(), data.end());
  const auto l = static_cast<uint8_t>(body.size());
  Bytes f{0x68, l, l, 0x68};
  f.insert(f.end(), body.begin(), body.end());
  f.push_back(sum(body));
  f.push_back(0x16);
  return f;
}

// SND_UD CI 52 to 253: id as 8 characters (F for a wildcard digit), the
// manufacturer code, version and medium.
Bytes selection(const std::string& id, uint16_t mfr = 0xFFFF, uint8_t ver = 0xFF,
                uint8_t med = 0xFF) {
  // Only digits and a capital F are meaningful here; F becomes the wildcard nibble 0xF.
  auto nibble = [](char c) { return static_cast<uint8_t>(c == 'F' ? 0xF : c - '0'); };
  Bytes data;
  // The id travels as BCD with its last digit pair first: "12345678" becomes 78 56 34 12. Testing
  // i-- > 0 lets the unsigned index run from 3 to 0 and stop without wrapping into the body.
  for (size_t i = 4; i-- > 0;) {
    data.push_back(static_cast<uint8_t>(nibble(id[2 * i]) << 4 | nibble(id[2 * i + 1])));
  }
  // The manufacturer goes low byte first, so 0x2C2D is sent as 2D 2C. Fields left at their
  // defaults are all ones, which match any meter.
  data.insert(data.end(), {static_cast<uint8_t>(mfr), static_cast<uint8_t>(mfr >> 8), ver, med});
  return longFrame(sndUd, selected, 0x52, data);
}

// Three letters packed as 5 bits each with A = 1: KAM is 11 * 1024 + 1 * 32 + 13 = 0x2C2D, and ABC
// is 1 * 1024 + 2 * 32 + 3 = 0x0443.
constexpr uint16_t mfrKAM = 0x2C2D, mfrABC = 0x0443;

// The identity in a variable-data answer, or a failure naming what is wrong
// with the frame.
struct Answer {
  uint8_t a;
  std::string id;  // the 8 digits
  uint16_t mfr;
  uint8_t version, medium;
};

testing::AssertionResult parseAnswer(const Bytes& f, Answer& out) {
  // The size test must come first, because it makes every later index valid. The minimum is 21
  // bytes: 9 for start, lengths, control, address, CI, checksum and stop, plus the 12-byte header
  // that holds the identity. A whole frame is 6 bytes longer than its length byte says.
  if (f.size() < 9 + 12 || f[0] != 0x68 || f[1] != f[2] || f[3] != 0x68 ||
      f.size() != size_t{f[1]} + 6 || f.back() != 0x16) {
    return testing::AssertionFailure() << "not a long frame: " << hexSpaced(f);
  }
  // The checksum runs from the control byte at index 4 over as many bytes as the length byte
  // gives, which the size test above has already confirmed are there.
  if (f[f.size() - 2] != sum(std::span(f).subspan(4, f[1]))) {
    return testing::AssertionFailure() << "bad checksum: " << hexSpaced(f);
  }
  if (f[4] != 0x08 || f[6] != 0x72) {
    return testing::AssertionFailure() << "not RSP_UD with CI 72: " << hexSpaced(f);
  }
  // The id arrives low pair first, so bytes 78 56 34 12 at indexes 7 to 10 are reversed before
  // printing as "12345678". The manufacturer is little-endian as well.
  out = Answer{f[5], hexUpper(Bytes{f[10], f[9], f[8], f[7]}),
               static_cast<uint16_t>(f[11] | f[12] << 8), f[13], f[14]};
  return testing::AssertionSuccess();
}

// Yields "" for silence and for a frame that fails a check alike, so a caller that must tell the
// two apart has to look at the bytes itself.
std::string answerID(const Bytes& f) {
  Answer a{};
  return parseAnswer(f, a) ? a.id : "";
}

// korvane-sim mbus --log with the given arguments, running until stop().
class Sim {
 public:
  // Returns once the simulator has printed where it listens, or after about 10 seconds at most.
  // Failures are not thrown: rtu and tcp then stay empty, and opening a Master on them reports the
  // problem.
  explicit Sim(std::vector<std::string> args) {
    args.insert(args.begin(), {KORVANE_SIM, "mbus", "--log"});
    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child. The copies that dup2 makes on
    // its standard output and error lack that flag and survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The pointers refer to the strings inside args, which must not be changed or destroyed before
    // posix_spawn returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, KORVANE_SIM, &actions, nullptr, argv.data(), environ);
    // The parent also gives up its copies of the write ends. While one stayed open, collect()
    // would see no end of file and the join in stop() would wait forever.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The pid is unspecified after a failed spawn; -1 tells stop() that there is no process to
    // signal or reap.
    if (rc != 0) pid_ = -1;
    // The reader starts before the wait for the listening lines, so a full log pipe cannot block
    // the simulator during its start. The thread takes over err[0] and closes it.
    errReader_ = std::thread([this, fd = err[0]] { collect(fd); });
    readListening(out[0]);
    ::close(out[0]);
  }
  ~Sim() { stop(); }

  std::string rtu;  // the pty path
  std::string tcp;  // "127.0.0.1:port"

  // Ends the simulator with SIGTERM; yields its exit status.
  int stop() {
    // The guard makes a second call harmless, as when the destructor follows an explicit stop():
    // the stored status is returned again. It also keeps -1 away from kill(), where it would
    // address every process we may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // A simulator that ignores SIGTERM fails the test instead of hanging it.
      int status = 0;
      const auto until = std::chrono::steady_clock::now() + 10s;
      // With WNOHANG, waitpid yields 0 as long as the child runs, so the loop can watch the
      // deadline between short sleeps.
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
      // A death by signal is reported the way shells do, 128 plus the signal number: 143 for
      // SIGTERM and 137 for SIGKILL. Neither can be taken for a clean exit with 0.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
    // Joining comes after the child has been reaped, because the reader ends only when the write
    // end of the log pipe is closed.
    if (errReader_.joinable()) errReader_.join();
    return status_;
  }

  // Waits until the log shows `text` after the previous match.
  bool waitLog(const std::string& text) {
    std::unique_lock lock(mu_);
    // The predicate runs with mu_ held and is checked before the first wait, so text that was
    // logged earlier, but after the cursor, is found at once.
    const bool found = cv_.wait_for(lock, 5s, [&] { return log_.find(text, cursor_) != npos; });
    // Moving past the match means that the same frame sent twice needs two log entries. A failed
    // wait leaves the cursor where it was.
    if (found) cursor_ = log_.find(text, cursor_) + text.size();
    return found;
  }

  // Returns a copy taken under the lock, since collect() may append at any moment. It holds the
  // whole log, including what waitLog() has already passed.
  std::string log() {
    std::lock_guard lock(mu_);
    return log_;
  }

 private:
  static constexpr size_t npos = std::string::npos;

  // The "listening ..." lines; the simulator prints them once it serves.
  void readListening(int fd) {
    std::string text;
    char buf[256];
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      // Both lines come in one write; a pause after a whole line ends them.
      if (::poll(&p, 1, 200) <= 0) {
        // Silence before a complete line only means that the simulator is still starting, so the
        // wait goes on until the deadline.
        if (text.ends_with('\n')) break;
        continue;
      }
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // End of file here means that standard output was closed, typically because the simulator
      // exited early; what was read so far is still parsed.
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    std::istringstream lines(text);
    for (std::string word, where, line; std::getline(lines, line);) {
      // The third word is the address: "listening rtu PATH" leaves PATH in where. A line that does
      // not start with "listening rtu " sets tcp.
      std::istringstream(line) >> word >> word >> where;
      (line.starts_with("listening rtu ") ? rtu : tcp) = where;
    }
  }

  // Runs on errReader_ until the child's end of the pipe closes.
  void collect(int fd) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      // The lock is taken per chunk and released before the next read. Held across a blocking
      // read, it would shut out waitLog() and log().
      std::lock_guard lock(mu_);
      log_.append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  int status_ = -1;
  std::thread errReader_;
  // Guards log_ and cursor_, which the reader thread and the test thread share. The other members
  // are not covered by it.
  std::mutex mu_;
  std::condition_variable cv_;
  std::string log_;
  size_t cursor_ = 0;
};

// The master's side of the bus: a serial port on the pty, or a gateway client.
class Master {
 public:
  // Returns null after recording a test failure, so callers must check the pointer before use. The
  // Master keeps a reference to the Sim, which must outlive it.
  static std::unique_ptr<Master> serial(Sim& sim, int baud,
                                        platform::StopBits stop = platform::StopBits::One) {
    auto port = platform::SerialPort::open(
        sim.rtu, platform::SerialSettings{baud, 8, platform::Parity::Even, stop});
    if (!port) {
      ADD_FAILURE() << port.error().message() << "\n" << sim.log();
      return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    auto m = std::unique_ptr<Master>(new Master(sim));
    m->port_ = std::move(*port);
    return m;
  }
  static std::unique_ptr<Master> gateway(Sim& sim) {
    auto conn = platform::TcpConn::dial(Context::background(), sim.tcp, 2s);
    if (!conn) {
      ADD_FAILURE() << conn.error().message() << "\n" << sim.log();
      return nullptr;
    }
    auto m = std::unique_ptr<Master>(new Master(sim));
    m->conn_ = std::move(*conn);
    return m;
  }

  // Sends a frame and collects what the bus answers. The simulator's log
  // shows when the frame reached the bus, so "no answer" is not mistaken for
  // a slow one.
  Bytes exchange(const Bytes& frame) {
    // One deadline of 5 seconds spans the sending and all reads together, so a bus that keeps
    // talking cannot hold the test for long.
    const Context ctx = Context::background().withTimeout(5s);
    auto sent = port_ ? port_->writeAll(ctx, frame) : conn_->writeAll(ctx, frame);
    EXPECT_TRUE(sent) << sent.error().message();
    // Every exchange consumes its own log entry through the Sim's cursor. Only then does the quiet
    // period start to count, so time spent on the line before the frame arrived is not taken for
    // silence.
    EXPECT_TRUE(sim_.waitLog(" rx " + hexSpaced(frame))) << sim_.log();
    Bytes got;
    uint8_t buf[512];
    // Reads until nothing arrives for the quiet period, so an answer delivered in several pieces
    // is joined. An empty result means that no meter answered.
    while (true) {
      Result<size_t> n = 0;
      if (port_) {
        n = port_->read(ctx, buf, quiet);
      } else {
        conn_->setReadDeadline(Clock::now() + quiet);
        n = conn_->read(ctx, buf);
        // A socket reports the passed deadline as an error; turning it into zero bytes lets both
        // transports end the loop in the same way.
        if (!n && n.error().is(platform::errIOTimeout)) n = 0;
      }
      // Other read errors end the answer too, without a failure of their own: the caller sees the
      // bytes collected so far.
      if (!n || *n == 0) break;
      got.insert(got.end(), buf, buf + *n);
    }
    return got;
  }

  // Changes the settings of the open port. Only a Master made by serial() has one.
  Result<> setMode(int baud, platform::StopBits stop) {
    return port_->setMode(platform::SerialSettings{baud, 8, platform::Parity::Even, stop});
  }

 private:
  // Answers come a few milliseconds after the frame; this much silence ends one.
  static constexpr Duration quiet = 250ms;

  explicit Master(Sim& sim) : sim_(sim) {}
  Sim& sim_;
  // Exactly one of port_ and conn_ is set, by the factory that made the Master; exchange() picks
  // its transport by testing port_.
  std::optional<platform::SerialPort> port_;
  std::optional<platform::TcpConn> conn_;
};

TEST(SimMBus, PrimaryAddressesAnswerLikeMeters) {
  Sim sim({"--meter", "primary=5,id=12345678,man=KAM,ver=1,med=04,profile=heat", "--meter",
           "primary=6,id=87654321,man=ABC,ver=2,profile=water", "--meter",
           "primary=7,id=11112222,profile=electricity"});
  auto bus = Master::serial(sim, 2400);
  ASSERT_TRUE(bus);

  EXPECT_EQ(bus->exchange(shortFrame(sndNke, 5)), ack);
  EXPECT_EQ(bus->exchange(shortFrame(sndNke, 9)), Bytes{}) << "nobody at 9";
  EXPECT_EQ(bus->exchange(shortFrame(sndNke, 255)), Bytes{}) << "the broadcast is never answered";

  struct Case {
    uint8_t c, a;
    Answer want;
  };
  // The third meter names neither manufacturer, version nor medium, so its row pins the
  // simulator's defaults for them. The second leaves out the medium, which must follow from its
  // water profile.
  for (const Case& tc : {Case{reqUd2, 5, {5, "12345678", mfrKAM, 1, 0x04}},
                         Case{reqUd1, 6, {6, "87654321", mfrABC, 2, 0x07}},
                         Case{reqUd2, 7, {7, "11112222", 0x2E56 /* KRV */, 1, 0x02}}}) {
    SCOPED_TRACE(testing::Message() << "C " << int{tc.c} << " to " << int{tc.a});
    Answer got{};
    ASSERT_TRUE(parseAnswer(bus->exchange(shortFrame(tc.c, tc.a)), got));
    EXPECT_EQ(got.a, tc.want.a);
    EXPECT_EQ(got.id, tc.want.id);
    EXPECT_EQ(got.mfr, tc.want.mfr);
    EXPECT_EQ(got.version, tc.want.version);
    EXPECT_EQ(got.medium, tc.want.medium);
  }
  // Closes the port before the simulator goes away, so the exit status is taken with no master
  // attached.
  bus.reset();
  EXPECT_EQ(sim.stop(), 0) << "SIGTERM ends the bus cleanly";
}

TEST(SimMBus, SecondarySelectionWithWildcardsAndCollisions) {
  Sim sim({"--meter", "primary=0,id=12345678,man=KAM,med=04", "--meter",
           "primary=0,id=12399999,man=ABC,med=07,profile=water", "--meter",
           "primary=1,id=55555555,man=KAM,med=04"});
  auto bus = Master::serial(sim, 2400);
  ASSERT_TRUE(bus);

  struct Case {
    const char* name;
    Bytes select;
    std::string answersAt253;  // the id of the one selected meter, or "" for none
  };
  const Case cases[] = {
      {"full id", selection("12345678"), "12345678"},
      {"id digits wild", selection("1234FFFF"), "12345678"},
      {"leading digits wild", selection("FFFF9999"), "12399999"},
      {"manufacturer", selection("FFFFFFFF", mfrABC), "12399999"},
      {"medium", selection("FFFFFFFF", 0xFFFF, 0xFF, 0x07), "12399999"},
      {"id and manufacturer", selection("5555FFFF", mfrKAM, 0x01, 0x04), "55555555"},
      {"wrong manufacturer deselects", selection("12345678", mfrABC), ""},
      {"wrong version", selection("12345678", 0xFFFF, 0x07), ""},
      {"no such id", selection("9FFFFFFF"), ""},
  };
  // The cases build on each other. "wrong manufacturer deselects" runs while 55555555 is still
  // selected, so silence at 253 shows that a selection that does not match also releases the meter
  // selected before.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(bus->exchange(tc.select), tc.answersAt253.empty() ? Bytes{} : ack);
    EXPECT_EQ(answerID(bus->exchange(shortFrame(reqUd2, selected))), tc.answersAt253);
  }

  // Two meters match: their acknowledgements overlay each other on the bus.
  const Bytes garbledAck = bus->exchange(selection("123FFFFF"));
  // 123FFFFF fits 12345678 and 12399999 but not 55555555. Something must be heard, yet it must not
  // look like a single clean acknowledgement.
  EXPECT_FALSE(garbledAck.empty());
  EXPECT_NE(garbledAck, ack);
  // Both are selected now, so both answer at 253, and the data collides too.
  Answer none{};
  const Bytes garbledData = bus->exchange(shortFrame(reqUd2, selected));
  EXPECT_FALSE(garbledData.empty());
  EXPECT_FALSE(parseAnswer(garbledData, none));
  // The same two share primary address 0.
  EXPECT_FALSE(parseAnswer(bus->exchange(shortFrame(reqUd2, 0)), none));

  // SND_NKE to 253 deselects.
  EXPECT_EQ(bus->exchange(selection("55555555")), ack);
  // The selected meter still acknowledges the frame that releases it; only the request after it
  // meets silence.
  EXPECT_EQ(bus->exchange(shortFrame(sndNke, selected)), ack);
  EXPECT_EQ(bus->exchange(shortFrame(reqUd2, selected)), Bytes{});
}

TEST(SimMBus, AddressChangeOverTheGatewayHoldsForTheWholeBus) {
  Sim sim({"--rtu", "--tcp", "0", "--meter", "primary=0,id=12345678", "--meter",
           "primary=0,id=87654321"});
  auto gateway = Master::gateway(sim);
  ASSERT_TRUE(gateway);

  // By secondary address: selected, then re-addressed at 253.
  EXPECT_EQ(gateway->exchange(selection("12345678")), ack);
  // Both meters start at address 0, where they would collide, so selection by id is what allows
  // one of them to be changed alone. The last data byte is the new address.
  EXPECT_EQ(gateway->exchange(longFrame(sndUd, selected, 0x51, {0x01, 0x7A, 9})), ack);
  EXPECT_EQ(gateway->exchange(shortFrame(sndNke, 9)), ack);
  // By primary address: the meter at 9 moves on to 10.
  EXPECT_EQ(gateway->exchange(longFrame(sndUd, 9, 0x51, {0x01, 0x7A, 10})), ack);

  // The serial side sees the same meters.
  auto serial = Master::serial(sim, 2400);
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->exchange(shortFrame(sndNke, 9)), Bytes{});
  // A clean acknowledgement also shows that just one meter is left at 0, since two would overlay
  // each other.
  EXPECT_EQ(serial->exchange(shortFrame(sndNke, 0)), ack) << "the other meter stays at 0";
  Answer moved{};
  ASSERT_TRUE(parseAnswer(serial->exchange(shortFrame(reqUd2, 10)), moved));
  EXPECT_EQ(moved.a, 10);
  EXPECT_EQ(moved.id, "12345678");

  // The gateway serves one client at a time and closes a second one at once.
  auto second = platform::TcpConn::dial(Context::background(), sim.tcp, 2s);
  ASSERT_TRUE(second);
  uint8_t b;
  auto n = second->read(Context::background().withTimeout(5s), std::span(&b, 1));
  // The first client is still connected here. The read must fail with end of file; running into
  // its 5 second timeout would mean that the second connection was kept open.
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(platform::errEOF)) << n.error().message();
}

// Without data a meter still takes part in link resets and selection, so only the two data
// requests go unanswered.
TEST(SimMBus, MeterWithoutDataAcknowledgesButNeverAnswers) {
  Sim sim({"--meter", "primary=8,id=12345678,nodata"});
  auto bus = Master::serial(sim, 2400);
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->exchange(shortFrame(sndNke, 8)), ack);
  EXPECT_EQ(bus->exchange(shortFrame(reqUd2, 8)), Bytes{});
  EXPECT_EQ(bus->exchange(selection("12345678")), ack);
  EXPECT_EQ(bus->exchange(shortFrame(reqUd2, selected)), Bytes{});
}

TEST(SimMBus, MeterAnswersOnlyAtItsLineSettings) {
  // The second meter has no line settings and serves as the control: its acknowledgement at each
  // setting shows that the bus works, so silence from the first is due to the settings alone.
  Sim sim(
      {"--meter", "primary=1,id=11111111,baud=2400,stop=1", "--meter", "primary=2,id=22222222"});
  auto bus = Master::serial(sim, 9600);
  ASSERT_TRUE(bus);
  struct Case {
    int baud;
    platform::StopBits stop;
    bool answers;
  };
  for (const Case& tc :
       {Case{9600, platform::StopBits::One, false}, Case{2400, platform::StopBits::Two, false},
        Case{2400, platform::StopBits::One, true}, Case{300, platform::StopBits::One, false}}) {
    SCOPED_TRACE(testing::Message()
                 << tc.baud << " baud, two stop bits " << (tc.stop == platform::StopBits::Two));
    ASSERT_TRUE(bus->setMode(tc.baud, tc.stop));
    EXPECT_EQ(bus->exchange(shortFrame(sndNke, 1)), tc.answers ? ack : Bytes{});
    EXPECT_EQ(bus->exchange(shortFrame(sndNke, 2)), ack) << "a meter without settings hears all";
  }
}

TEST(SimMBus, MeterFileWithCapturedAnswer) {
  Sim sim({"--meters", KORVANE_TEST_DATA "/sim/mbus-building.meters"});
  auto bus = Master::serial(sim, 2400);
  ASSERT_TRUE(bus);

  // primary=4,id=12345678,frame=../mbus-frames/meters/kamstrup_multical_601.hex
  std::ifstream in(KORVANE_TEST_DATA "/mbus-frames/meters/kamstrup_multical_601.hex");
  Bytes captured;
  // Reads hex bytes separated by white space. A file that cannot be opened leaves captured empty,
  // and the size comparison below then fails.
  for (std::string tok; in >> tok;)
    captured.push_back(static_cast<uint8_t>(std::stoi(tok, nullptr, 16)));

  const Bytes got = bus->exchange(shortFrame(reqUd2, 4));
  Answer a{};
  ASSERT_TRUE(parseAnswer(got, a));
  EXPECT_EQ(a.a, 4);
  EXPECT_EQ(a.id, "12345678");
  EXPECT_EQ(a.mfr, mfrKAM) << "the captured meter's identity stays";
  ASSERT_EQ(got.size(), captured.size());
  // Only the address, the id, the access number and the checksum differ.
  for (size_t i = 0; i < got.size(); ++i) {
    // Index 5 is the address, 7 to 10 the id, 15 the access number, and the last but one the
    // checksum, which changes along with the others.
    if (i == 5 || (i >= 7 && i <= 10) || i == 15 || i == got.size() - 2) continue;
    EXPECT_EQ(got[i], captured[i]) << "byte " << i;
  }
  // Selection has to match the new id together with the manufacturer, version and medium taken
  // from the capture.
  EXPECT_EQ(bus->exchange(selection("12345678", mfrKAM, 0x08, 0x04)), ack);

  for (uint8_t a : {1, 2, 3}) EXPECT_EQ(bus->exchange(shortFrame(sndNke, a)), ack);
}

TEST(SimMBus, BadOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--meter", "primary=251,id=12345678"},
       R"(meter "primary=251,id=12345678": primary must be 0-250)"},
      {{"--meter", "primary=1"}, "id is required"},
      {{"--meter", "id=1234567x"}, "id must be 8 decimal digits"},
      {{"--meter", "id=12345678,colour=red"}, R"(unknown key "colour")"},
      {{"--meter", "id=12345678,frame=/nonexistent.hex"}, "open /nonexistent.hex: no such file"},
      {{"--delay", "5"}, "--delay needs a duration"},
      {{"--tcp"}, "--tcp needs a value"},
      {{"--bogus"}, R"(unknown option "--bogus")"},
  };
  // Each set of options must be refused before the simulator starts to serve. Otherwise it would
  // run until runProcess kills it at its time limit, and the status would be -1 instead of 2.
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"mbus"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    test::ProcessOptions options;
    options.args = args;
    const auto r = test::runProcess(KORVANE_SIM, options);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("korvane-sim mbus: "), std::string::npos);
    EXPECT_NE(r.err.find(tc.message), std::string::npos);
    EXPECT_NE(r.err.find("Run 'korvane-sim mbus --help' for usage."), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  test::ProcessOptions helpOptions;
  helpOptions.args = {"mbus", "--help"};
  const auto help = test::runProcess(KORVANE_SIM, helpOptions);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: korvane-sim mbus [options]")) << help.out;
}

// The simulator's own help answers on standard output; a device it does
// not know is a usage error that names it.
TEST(SimMBus, TheSimulatorsHelpAndAnUnknownDevice) {
  // All three spellings must give the same result: status 0, usage on standard output and nothing
  // on standard error.
  for (const std::string word : {"--help", "-h", "help"}) {
    test::ProcessOptions options;
    options.args = {word};
    const auto r = test::runProcess(KORVANE_SIM, options);
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_TRUE(r.out.starts_with("Usage: korvane-sim <device> [options]\n")) << r.out;
    EXPECT_EQ(r.err, "");
  }
  test::ProcessOptions unknown;
  unknown.args = {"mbuss"};
  const auto r = test::runProcess(KORVANE_SIM, unknown);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("korvane-sim: unknown device \"mbuss\"\nUsage:")) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace korvane
