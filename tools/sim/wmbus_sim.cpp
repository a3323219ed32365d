// korvane-sim wmbus: a wireless M-Bus USB receiver on a pseudo-terminal
// (speaking the iM871A's or the AMB8465's protocol) that hears the meters
// given, or, with --write, a file of their telegrams as the radio carried
// them (frame format A or B, with their CRCs).

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <random>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "platform/pty.hpp"
#include "platform/signals.hpp"
#include "proto/wmbus/framers.hpp"
#include "proto/wmbus/link.hpp"
#include "sim/devices.hpp"
#include "sim/mbus_serve.hpp"
#include "sim/wmbus_meter.hpp"

namespace korvane::sim::wmbus {
namespace {

using namespace std::chrono_literals;
namespace w = korvane::wmbus;

constexpr std::string_view kUsage =
    "Usage: korvane-sim wmbus [options]\n"
    "\n"
    "  --receiver im871a|amb8465  the stick to speak as (im871a)\n"
    "  --meter SPEC               a meter: id=12345678[,security=0|5|7][,key=<32 hex>]\n"
    "                             [,compact][,format=A|B][,mfr=KAM][,type=07][,repeat=N];\n"
    "                             repeatable\n"
    "  --interval D               time between two telegrams (200ms)\n"
    "  --rssi N                   the signal strength sent, dBm (-60)\n"
    "  --fault F                  noise, split, badcrc, truncate or silent; repeatable\n"
    "  --write PATH --count N     write N telegrams as hex lines (with link CRCs) and exit\n";

// The defaults describe a live stick that hears one plain meter. While `write` stays empty the
// program serves the pseudo-terminal, and `count` is read only when writing a file.
struct Options {
  std::string receiver = "im871a";
  std::vector<MeterSpec> meters;
  Duration interval = 200ms;
  int rssi = -60;
  bool noise = false, split = false, badCRC = false, truncate = false, silent = false;
  std::string write;
  long count = 0;
};

// Walks the arguments once and stops at the first error. A repeated --receiver, --interval,
// --rssi, --write or --count replaces the earlier value, while --meter and --fault add up.
Result<Options> parse(std::span<char* const> args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Captures `i` by reference, so taking a value also moves the loop past it: with "--rssi -70"
    // at 0 and 1, `i` becomes 1 here and the loop's own step goes on to 2.
    auto value = [&]() -> Result<std::string_view> {
      if (i + 1 >= args.size()) return fail(errorf("{} needs a value", a));
      return std::string_view(args[++i]);
    };
    if (a == "--receiver") {
      o.receiver = std::string(TRY(value()));
      if (o.receiver != "im871a" && o.receiver != "amb8465")
        return fail(errorf("unknown receiver"));
    } else if (a == "--meter") {
      o.meters.push_back(TRY(parseMeter(TRY(value()))));
    } else if (a == "--interval") {
      o.interval = TRY(parseDuration(TRY(value())));
    } else if (a == "--rssi") {
      o.rssi = std::stoi(std::string(TRY(value())));
    } else if (a == "--fault") {
      const std::string_view f = TRY(value());
      if (f == "noise")
        o.noise = true;
      else if (f == "split")
        o.split = true;
      else if (f == "badcrc")
        o.badCRC = true;
      else if (f == "truncate")
        o.truncate = true;
      else if (f == "silent")
        o.silent = true;
      else
        return fail(errorf("unknown fault {}", f));
    } else if (a == "--write") {
      o.write = std::string(TRY(value()));
    } else if (a == "--count") {
      o.count = std::stol(std::string(TRY(value())));
    } else {
      return fail(errorf("unknown option {}", a));
    }
  }
  // The senders pick a meter with a modulo by the number of meters, so the list must not be empty.
  if (o.meters.empty()) o.meters.push_back(MeterSpec{});
  return o;
}

// What the stick sends for one telegram (without L, link CRCs removed).
std::vector<uint8_t> stickFrame(const Options& o, const std::vector<uint8_t>& telegram) {
  if (o.receiver == "im871a") {
    // Radio endpoint, CRC, RSSI and timestamp attached.
    std::vector<uint8_t> f = {
        w::kIM871AStart,
        static_cast<uint8_t>(w::kIM871AFlagCRC | w::kIM871AFlagRSSI | w::kIM871AFlagTimestamp |
                             w::kIM871AEndpointRadio),
        w::kIM871ATelegram, static_cast<uint8_t>(telegram.size() - 1)};
    // Skips the L field at index 0. The length byte above counts just these bytes, so a 31-byte
    // telegram gives 30; the timestamp, RSSI and CRC that follow are not included in it.
    f.insert(f.end(), telegram.begin() + 1, telegram.end());
    f.insert(f.end(), {0x10, 0x20, 0x30, 0x40});
    // The RSSI travels as a signed byte in two's complement: -60 is sent as 0xC4.
    f.push_back(static_cast<uint8_t>(static_cast<int8_t>(o.rssi)));
    // The CRC covers everything after the start byte, so it has to be computed once the timestamp
    // and RSSI are in place. It goes out low byte first.
    const uint16_t crc = w::crcCCITT(std::span<const uint8_t>(f).subspan(1));
    f.push_back(static_cast<uint8_t>(crc & 0xFF));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    return f;
  }
  // Here the telegram is passed on whole, its L field included, with one RSSI byte behind it.
  std::vector<uint8_t> payload = telegram;
  // Half-dB steps above -74 dBm: -60 gives (-60 + 74) * 2 = 28, or 0x1C. Levels below -74 wrap
  // round, so -80 becomes 0xF4.
  payload.push_back(static_cast<uint8_t>((o.rssi + 74) * 2));
  return w::ambFrame(w::kAMBTelegram, payload);
}

// The answer to a command from the host, if it is one the stick knows.
std::optional<std::vector<uint8_t>> answer(const Options& o, std::span<const uint8_t> bytes,
                                           w::IM871AFramer& hci, w::AMBFramer& amb) {
  // The framers belong to the caller and live as long as the session, so a command that arrives
  // over several reads can still be put together. The first known command is answered at once;
  // messages that are not known are taken out and dropped without a reply.
  if (o.receiver == "im871a") {
    hci.feed(bytes);
    while (auto m = hci.next()) {
      if (m->Endpoint != w::kIM871AEndpointDevice) continue;
      if (m->ID == w::kIM871APingRequest)
        return w::im871aFrame(w::kIM871AEndpointDevice, w::kIM871APingResponse, {});
      if (m->ID == w::kIM871ASetConfigRequest) {
        const std::array<uint8_t, 1> ok = {0x00};
        return w::im871aFrame(w::kIM871AEndpointDevice, w::kIM871ASetConfigResponse, ok);
      }
    }
    return std::nullopt;
  }
  amb.feed(bytes);
  while (auto m = amb.next()) {
    if (m->Command == w::kAMBSetMode) {
      const std::array<uint8_t, 1> ok = {0x00};
      return w::ambFrame(w::kAMBSetMode | w::kAMBResponse, ok);
    }
  }
  return std::nullopt;
}

// Takes the meters in turn, so with two of them the lines alternate 0, 1, 0, 1. A meter's repeats
// are therefore mixed with the telegrams of the others. A stream that failed to open stays failed,
// which makes the result 1.
int writeFile(const Options& o, std::vector<Meter>& meters) {
  std::ofstream out(o.write);
  for (long i = 0; i < o.count; ++i) {
    Meter& m = meters[static_cast<size_t>(i) % meters.size()];
    const auto t = m.next();
    out << hexUpper(
               w::withLinkCRCs(t, m.spec().format == 'B' ? w::FrameFormat::B : w::FrameFormat::A))
        << '\n';
  }
  return out ? 0 : 1;
}

// Alternates between answering the host and sending telegrams, on one thread. Nothing is sent
// until a command has been answered; from then on the read's deadline is the time of the next
// telegram.
int serveStick(const Options& o, std::vector<Meter>& meters) {
  // With the signal ignored, a write to a closed peer comes back as an error the loop can handle
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto [ctx, stop] = Context::background().withCancel();
  auto signals = platform::SignalNotifier::install(stop);
  auto pty = platform::openPty();
  if (!signals || !pty) {
    std::cerr << "korvane-sim wmbus: " << (!signals ? signals.error() : pty.error()).message()
              << '\n';
    return 1;
  }
  // std::endl flushes, so a program that reads this output through a pipe learns the path right
  // away.
  std::cout << "listening rtu " << pty->slavePath << std::endl;
  mbus::PtyLine line(pty->master.get());
  w::IM871AFramer hci;
  w::AMBFramer amb;
  // A fixed seed makes the sequence of random numbers the same in every run.
  std::mt19937 random(7);
  bool started = false;
  size_t sent = 0;
  TimePoint next = Clock::now();
  while (!ctx.done()) {
    uint8_t buf[512];
    // Without a deadline the read waits for the host; with one, a read of zero bytes means a
    // telegram is due.
    auto n = line.read(ctx, buf, started ? std::optional<TimePoint>(next) : std::nullopt);
    if (!n) break;
    if (*n > 0) {
      // Input is thrown away before it can be answered, so `started` stays false and no telegram
      // goes out either.
      if (o.silent) continue;
      if (auto reply = answer(o, std::span<const uint8_t>(buf, *n), hci, amb)) {
        if (!line.write(ctx, *reply)) break;
        started = true;
        // The first telegram comes a full interval after the reply, and every further answered
        // command puts it off again.
        next = Clock::now() + o.interval;
      }
      continue;
    }
    Meter& m = meters[sent++ % meters.size()];
    std::vector<uint8_t> frame = stickFrame(o, m.next());
    // About one frame in four damaged, whichever meter sent it.
    if (o.badCRC && random() % 4 == 0) frame.back() ^= 0x5A;
    // Damage comes in this order: the last byte is altered first, so a cut in the same round
    // removes that byte again. Each fault draws a random number only when it is switched on.
    if (o.truncate && random() % 4 == 0) frame.resize(frame.size() / 2);
    if (o.noise) {
      // Between 5 and 15 random bytes go in front of every frame, so the reader has to find the
      // start by itself.
      std::vector<uint8_t> junk(5 + random() % 11);
      for (auto& b : junk) b = static_cast<uint8_t>(random());
      frame.insert(frame.begin(), junk.begin(), junk.end());
    }
    Result<> wrote = {};
    if (o.split) {
      // The first third goes out alone: a 45-byte frame is sent as 15 bytes, then 30 after the
      // pause.
      const size_t cut = frame.size() / 3;
      wrote = line.write(ctx, std::span<const uint8_t>(frame).first(cut));
      discardResult(ctx.sleep(3ms), "a pause that splits the frame across reads");
      if (wrote) wrote = line.write(ctx, std::span<const uint8_t>(frame).subspan(cut));
    } else {
      wrote = line.write(ctx, frame);
    }
    // Nobody reads the line: the stick waits to be started again.
    if (!wrote) started = false;
    next = Clock::now() + o.interval;
  }
  return 0;
}

}  // namespace
}  // namespace korvane::sim::wmbus

// Returns 0 on success, 1 when the file or the line cannot be set up, and 2 for bad arguments.
// --help counts only as the first argument; later on it is an unknown option.
int runWMBusSim(int argc, char** argv) {
  using namespace korvane::sim::wmbus;
  const std::span<char* const> args(argv + 1, static_cast<size_t>(argc - 1));
  if (!args.empty() && std::string_view(args[0]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  auto opts = parse(args);
  if (!opts) {
    std::cerr << "korvane-sim wmbus: " << opts.error().message() << "\n" << kUsage;
    return 2;
  }
  std::vector<Meter> meters;
  // Every meter gets its own copy of its spec and keeps its own counters, so two equal --meter
  // options still give two separate senders.
  for (const MeterSpec& s : opts->meters) meters.emplace_back(s);
  if (!opts->write.empty()) return writeFile(*opts, meters);
  return serveStick(*opts, meters);
}
