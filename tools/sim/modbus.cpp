// korvane-sim modbus: a Modbus device on 127.0.0.1 (TCP) and on a
// pseudo-terminal (RTU) at once, with a register map and injectable faults.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/duration.hpp"
#include "base/numbers.hpp"
#include "platform/files.hpp"
#include "platform/pty.hpp"
#include "platform/tcp.hpp"
#include "sim/devices.hpp"
#include "sim/modbus_device.hpp"

namespace korvane::sim {
namespace {

using namespace std::chrono_literals;

// Sent to stdout by --help and to stderr after a usage error. As a string_view it is written with
// an explicit length in both places.
constexpr std::string_view usageText =
    "Usage: korvane-sim modbus [options]\n"
    "\n"
    "A Modbus device on TCP (127.0.0.1) and on RTU over a pseudo-terminal. It\n"
    "prints \"listening tcp 127.0.0.1:PORT\" and \"listening rtu /dev/pts/N\" and\n"
    "runs until SIGINT or SIGTERM. Unset registers and bits read as 0.\n"
    "\n"
    "Options:\n"
    "  --port N           TCP port (default 0: any free port)\n"
    "  --unit N           unit id the RTU side answers to (default 1; TCP answers any)\n"
    "  --holding LIST     holding registers, e.g. 0=0x41A4,1=0\n"
    "  --input LIST       input registers\n"
    "  --coils LIST       coils, e.g. 0=1,3=1\n"
    "  --discrete LIST    discrete inputs\n"
    "  --map FILE         the same from a file, one \"KIND LIST\" per line\n"
    "                     (KIND: holding, input, coils, discrete; # starts a comment)\n"
    "  --exception FC=CODE  answer function FC with exception CODE (repeatable)\n"
    "  --fault NAME       repeatable: wrong-tid, protocol-id (TCP), bad-crc (RTU),\n"
    "                     wrong-unit, short-data (byte count above the data sent),\n"
    "                     fewer-values, more-values (reads answer one register or\n"
    "                     coil byte less or more than asked, the byte count to match),\n"
    "                     stale-tid (TCP: the answer once more with the previous\n"
    "                     transaction id first), cut-header (TCP: the MBAP header\n"
    "                     goes out at once, the rest after --delay), silence (no answer)\n"
    "  --delay DURATION   answer late, e.g. 300ms\n"
    "  --fault-count N    faults and delay hit only the first N requests (default: all)\n"
    "  --echo             the RTU line sends every request back before the answer,\n"
    "                     as many RS-485 adapters do\n"
    "  --units A-B        the RTU side answers every unit from A to B, one bus of meters\n"
    "                     with the same registers\n"
    "  --baud N           the RTU line runs at N baud, 11 bits a character: a request\n"
    "                     counts as arrived one line time after its bytes, a frame ends\n"
    "                     after 3.5 quiet characters, the answer goes out at that pace\n"
    "  --turnaround D     the time a unit takes before it answers, e.g. 20ms\n"
    "  --dead-unit N      unit N of the --units range never answers\n"
    "  --ident V,P,R      answers device identification (43/14) with vendor name V,\n"
    "                     product code P and revision R\n"
    "\n"
    "Example:\n"
    "  korvane-sim modbus --holding 0=0x41A4,1=0 --exception 5=1 --fault-count 1 --delay 2s\n";

// parseArgs fills this before a thread starts and Sim keeps its own copy that it only reads, so
// the serving threads share it without a lock.
struct Config {
  uint16_t port = 0;
  uint8_t unit = 1;
  uint8_t lastUnit = 0;             // with --units, the RTU side answers unit..lastUnit
  int baud = 0;                     // paces the RTU line at this rate; 0: as fast as the pty goes
  Duration turnaround{};            // between the end of a request and the start of its answer
  std::optional<uint8_t> deadUnit;  // never answers
  // Holds names as typed after --fault. A new fault needs its name in faultNames, a member in
  // Faults and a lookup in nextFaults.
  std::set<std::string> faults;
  Duration delay{};
  uint64_t faultCount = 0;  // 0: every request
  bool echo = false;
};

// What the faults do to one reply, decided once per request.
struct Faults {
  // nextFaults fills these by position, so the order here must match its initialiser list. A
  // value-initialised Faults means no fault and no delay.
  bool wrongTid = false, protocolId = false, badCrc = false, wrongUnit = false, shortData = false,
       fewerValues = false, moreValues = false, staleTid = false, cutHeader = false,
       silence = false;
  Duration delay{};
};

// Serves one device over both transports. Each TCP connection has its own thread beside the RTU
// loop. They share the device, which locks itself in answer, and the request counter, which is
// atomic. The device is held by reference and must outlive the Sim.
class Sim {
 public:
  Sim(Config cfg, ModbusDevice& device, Context ctx)
      : cfg_(std::move(cfg)), device_(device), ctx_(std::move(ctx)) {}

  // Numbers requests across the RTU line and all TCP connections together. With --fault-count 1,
  // request 0 gets the faults and request 1 onwards gets an empty Faults, whichever side it came
  // in on.
  Faults nextFaults() {
    const uint64_t n = served_++;
    if (cfg_.faultCount != 0 && n >= cfg_.faultCount) return {};
    const auto on = [&](const char* name) { return cfg_.faults.count(name) > 0; };
    return {on("wrong-tid"),  on("protocol-id"),  on("bad-crc"),     on("wrong-unit"),
            on("short-data"), on("fewer-values"), on("more-values"), on("stale-tid"),
            on("cut-header"), on("silence"),      cfg_.delay};
  }

  // The reply PDU after the data faults, or nullopt for silence.
  std::optional<Bytes> reply(const Bytes& pdu, const Faults& f) {
    // Returns before the device sees the request, so a silenced write changes no register.
    if (f.silence) return std::nullopt;
    // With cut-header the delay belongs between header and rest, so serveConn sleeps instead.
    // Sleeping here as well would delay the answer twice.
    if (!f.cutHeader && f.delay > Duration::zero() && !ctx_.sleep(f.delay)) return std::nullopt;
    Bytes r = device_.answer(pdu);
    // Only successful reads carry a byte count to distort. Exception replies have the top bit set
    // (0x83 for function 3) and so fall outside 1 to 4.
    const bool read = !r.empty() && r[0] >= 1 && r[0] <= 4 && r.size() > 2;
    // Keep the byte count, send one data byte less.
    if (f.shortData && read) r.pop_back();
    // One value less or more, with a byte count that says so.
    const size_t unit = read && r[0] >= 3 ? 2 : 1;
    // Two holding registers come as 03 04 and four data bytes. fewer-values cuts that to four
    // bytes with count 2, more-values grows it to eight with count 6, the added register reading
    // 0x0101.
    if (f.fewerValues && read && r.size() >= 2 + unit) r.resize(r.size() - unit);
    if (f.moreValues && read) r.insert(r.end(), unit, 0x01);
    if ((f.fewerValues || f.moreValues) && read) r[1] = static_cast<uint8_t>(r.size() - 2);
    return r;
  }

  // Accepts until the listener yields no more connections, then waits for the connection threads.
  // The join is required: destroying a joinable std::thread terminates the program.
  void serveTcp(platform::TcpListener& listener) {
    std::vector<std::thread> conns;
    while (auto conn = listener.accept(ctx_)) {
      // The connection moves into the closure, so it lives as long as the thread that serves it.
      // The lambda is mutable because serveConn takes it by non-const reference.
      conns.emplace_back([this, c = std::move(*conn)]() mutable { serveConn(c); });
    }
    for (auto& t : conns) t.join();
  }

  // Handles the requests of one connection strictly in turn: header, PDU, faults, reply. A failed
  // read or write ends the connection's loop, while a missing reply only skips to the next
  // request.
  void serveConn(platform::TcpConn& conn) {
    for (;;) {
      uint8_t head[7];
      if (!conn.readFull(ctx_, head)) return;
      // The length field counts the unit id and the PDU. The unit id is already in head[6], so len
      // - 1 bytes remain: a length of 6 leaves a five-byte PDU. The limits allow PDUs of 1 to 253
      // bytes; beyond them the start of the next request can't be trusted.
      const size_t len = static_cast<size_t>(head[4] << 8 | head[5]);
      if (len < 2 || len > 254) return;  // not Modbus: hang up
      Bytes pdu(len - 1);
      if (!conn.readFull(ctx_, pdu)) return;
      const Faults f = nextFaults();
      auto r = reply(pdu, f);
      if (!r) continue;
      // The cast wraps the id, so wrong-tid turns 0xFFFF into 0x0000.
      const uint16_t tid = static_cast<uint16_t>((head[0] << 8 | head[1]) + (f.wrongTid ? 1 : 0));
      Bytes adu{static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid), 0,
                static_cast<uint8_t>(f.protocolId ? 1 : 0)};
      // One more than the PDU, for the unit id: a four-byte reply gives length 5.
      adu.push_back(static_cast<uint8_t>((r->size() + 1) >> 8));
      adu.push_back(static_cast<uint8_t>(r->size() + 1));
      adu.push_back(static_cast<uint8_t>(head[6] + (f.wrongUnit ? 1 : 0)));
      adu.insert(adu.end(), r->begin(), r->end());
      if (f.staleTid) {
        Bytes stale = adu;
        // Subtracts one from a 16-bit id held in two bytes. For 0x0100 the low byte becomes 0xFF,
        // which signals the borrow, and the high byte drops to 0, giving 0x00FF.
        stale[1] = static_cast<uint8_t>(stale[1] - 1);
        if (stale[1] == 0xFF) stale[0] = static_cast<uint8_t>(stale[0] - 1);
        if (!conn.writeAll(ctx_, stale)) return;
      }
      if (f.cutHeader) {
        // Six bytes are transaction id, protocol id and length. They are erased after the pause,
        // so the final write starts with the unit id and nothing goes out twice.
        if (!conn.writeAll(ctx_, std::span(adu).first(6))) return;
        if (!ctx_.sleep(f.delay)) return;
        adu.erase(adu.begin(), adu.begin() + 6);
      }
      if (!conn.writeAll(ctx_, adu)) return;
    }
  }

  // RTU frames end with a pause on the line: 3.5 characters at the paced
  // rate, else 5 ms, plenty on a pty.
  void serveRtu(int master) {
    // At 9600 baud a character takes about 1.15 ms, so the gap is about 4 ms. Multiplying by 7
    // before halving keeps the half character.
    const Duration gap = cfg_.baud > 0 ? charTime() * 7 / 2 : Duration(5ms);
    for (;;) {
      // Waits without a deadline for the first bytes of a frame. An empty result, here and in the
      // inner loop, ends the RTU side.
      auto ready = ctx_.waitFd(master, POLLIN);
      if (!ready) return;
      Bytes frame;
      for (;;) {
        uint8_t buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) frame.insert(frame.end(), buf, buf + n);
        // The deadline starts afresh after each read, so a frame may arrive in many pieces as long
        // as no pause between them reaches the gap. An empty result means stop; false means the
        // line stayed quiet and the frame is complete.
        auto more = ctx_.waitFd(master, POLLIN, Clock::now() + gap);
        if (!more) return;
        if (!*more) break;
      }
      // The pty delivered the request at once; on the line it took its time.
      if (cfg_.baud > 0 && !ctx_.sleep(charTime() * static_cast<int64_t>(frame.size()))) return;
      // Frames for other units, broadcasts and garbage get no answer, as on a real bus.
      if (cfg_.echo) writeAll(master, frame);
      // Unit, function and two CRC bytes make four the minimum, and testing the size first keeps
      // frame[0] valid for an empty frame. A CRC run over a frame including its own CRC, low byte
      // first, gives 0 when the frame is intact.
      if (frame.size() < 4 || !answers(frame[0]) || crc16(frame.data(), frame.size()) != 0) {
        continue;
      }
      // Taken only after the frame has passed the checks, so traffic for other units doesn't use
      // up --fault-count.
      const Faults f = nextFaults();
      // Adds to the delay in reply: a turnaround of 20ms and a delay of 300ms hold the answer back
      // 320 ms.
      if (cfg_.turnaround > Duration::zero() && !ctx_.sleep(cfg_.turnaround)) return;
      // Strips the unit id in front and the two CRC bytes behind, leaving the same bare PDU that
      // the TCP side passes.
      auto r = reply(Bytes(frame.begin() + 1, frame.end() - 2), f);
      if (!r) continue;
      Bytes out{static_cast<uint8_t>(frame[0] + (f.wrongUnit ? 1 : 0))};
      out.insert(out.end(), r->begin(), r->end());
      // Computed after wrong-unit has altered the address, so that fault still arrives with a
      // valid CRC. bad-crc then inverts the last byte, which can't match.
      appendCrc(out);
      if (f.badCrc) out.back() ^= 0xFF;
      writePaced(master, out);
    }
  }

 private:
  // The dead unit is ruled out first, even inside the range. With --units 1-5 and --dead-unit 3,
  // units 1, 2, 4 and 5 answer. Without --units, lastUnit is 0 and only the exact unit matches.
  bool answers(uint8_t unit) const {
    if (cfg_.deadUnit == unit) return false;
    return unit == cfg_.unit || (unit > cfg_.unit && unit <= cfg_.lastUnit);
  }

  // One character of 11 bits at the paced rate.
  Duration charTime() const {
    // Needs a baud above 0, which callers check first. The conversion to Duration comes before the
    // division, because whole seconds divided by 9600 would give 0.
    return std::chrono::duration_cast<Duration>(std::chrono::seconds(11)) / cfg_.baud;
  }

  // At the line rate when paced: each byte goes out when the line would
  // have carried the ones before it.
  void writePaced(int fd, const Bytes& b) {
    if (cfg_.baud <= 0) return writeAll(fd, b);
    const TimePoint start = Clock::now();
    for (size_t i = 0; i < b.size(); ++i) {
      // Targets are counted from the common start, so a late wake-up doesn't push back the bytes
      // after it. At 9600 baud the first byte is due after 1.15 ms and the eighth after 9.17 ms.
      if (!ctx_.sleepUntil(start + charTime() * static_cast<int64_t>(i + 1))) return;
      writeAll(fd, Bytes{b[i]});
    }
  }

  // Continues after a short write from where it stopped. When nothing was taken it waits until the
  // descriptor is writable, and gives up on the rest if that wait ends without a result.
  void writeAll(int fd, const Bytes& b) {
    size_t at = 0;
    while (at < b.size()) {
      const ssize_t n = ::write(fd, b.data() + at, b.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
      } else if (!ctx_.waitFd(fd, POLLOUT)) {
        return;
      }
    }
  }

  Config cfg_;
  ModbusDevice& device_;
  Context ctx_;
  // Atomic because connection threads and the RTU loop increment it at the same time; each request
  // must get a number of its own.
  std::atomic<uint64_t> served_{0};
};

// Global because a signal handler receives no context argument.
std::optional<Canceler> stopSim;

// Cancels the context that the accept, read, wait and sleep calls share, which lets both serving
// loops return.
extern "C" void onSignal(int) {
  if (stopSim) (*stopSim)();
}

// Returns the exit status for failures at run time; usageError returns 2, so a script can tell the
// two apart.
int fatal(const Error& err) {
  std::fprintf(stderr, "korvane-sim modbus: %s\n", err.message().c_str());
  return 1;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "korvane-sim modbus: %s\n\n%.*s", message.c_str(),
               static_cast<int>(usageText.size()), usageText.data());
  return 2;
}

// Serves both the KIND column of a map file and the options --holding, --input, --coils and
// --discrete, whose dashes parseArgs removes first.
std::optional<Table> tableNamed(std::string_view name) {
  if (name == "holding") return Table::Holding;
  if (name == "input") return Table::Input;
  if (name == "coils") return Table::Coils;
  if (name == "discrete") return Table::Discrete;
  return std::nullopt;
}

// Loads "KIND LIST" lines; returns an error text, empty on success.
std::string loadMap(ModbusDevice& device, const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) return text.error().message();
  std::string_view rest = *text;
  // The counter sits in the loop header so that lines skipped with continue still count and error
  // messages name the right line.
  for (int line = 1; !rest.empty(); line++) {
    const size_t nl = rest.find('\n');
    std::string_view l = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // Cutting at # before trimming allows a comment behind a list: "coils 0=1,3=1 # note" leaves
    // "coils 0=1,3=1". Without a # the whole line stays.
    l = l.substr(0, l.find('#'));
    const size_t start = l.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) continue;
    l = l.substr(start, l.find_last_not_of(" \t\r") - start + 1);
    const size_t sp = l.find_first_of(" \t");
    const auto table = tableNamed(l.substr(0, sp));
    if (!table || sp == std::string_view::npos) {
      return path + ":" + std::to_string(line) + ": expected \"KIND LIST\"";
    }
    // The line was trimmed, so something other than a blank follows the separator and the search
    // can't come up empty.
    const std::string_view list = l.substr(l.find_first_not_of(" \t", sp));
    if (auto err = device.load(*table, list); !err.empty()) {
      return path + ":" + std::to_string(line) + ": " + err;
    }
  }
  return "";
}

// Parses the options into `cfg` and `device`; returns an error text, empty on success.
std::string parseArgs(int argc, char** argv, Config& cfg, ModbusDevice& device) {
  static const std::set<std::string> faultNames = {
      "wrong-tid",    "protocol-id", "bad-crc",   "wrong-unit", "short-data",
      "fewer-values", "more-values", "stale-tid", "cut-header", "silence"};
  for (int i = 1; i < argc; i++) {
    const std::string opt = argv[i];
    // The one option without a value, so it is handled before the next argument is consumed.
    if (opt == "--echo") {
      cfg.echo = true;
      continue;
    }
    if (i + 1 >= argc) return "option " + opt + " needs a value";
    const std::string value = argv[++i];
    // An unparsable value makes the branch condition false, and the option falls through to the
    // "bad option" message at the end.
    const auto number = [&](int bits) -> std::optional<uint64_t> {
      auto v = parseUint(value, 0, bits);
      return v ? std::optional<uint64_t>(*v) : std::nullopt;
    };
    if (opt == "--port" && number(16)) {
      cfg.port = static_cast<uint16_t>(*number(16));
    } else if (opt == "--unit" && number(8)) {
      cfg.unit = static_cast<uint8_t>(*number(8));
    } else if (opt == "--units") {
      const size_t dash = value.find('-');
      auto a = parseUint(value.substr(0, dash), 10, 8);
      auto b = parseUint(dash == std::string::npos ? "" : value.substr(dash + 1), 10, 8);
      // Equal ends are allowed, so 5-5 is a range of one unit. The range also replaces an earlier
      // --unit.
      if (!a || !b || *a > *b) return "--units wants A-B, got \"" + value + "\"";
      cfg.unit = static_cast<uint8_t>(*a);
      cfg.lastUnit = static_cast<uint8_t>(*b);
    } else if (opt == "--baud" && number(32) && *number(32) > 0) {
      cfg.baud = static_cast<int>(*number(32));
    } else if (opt == "--dead-unit" && number(8)) {
      cfg.deadUnit = static_cast<uint8_t>(*number(8));
    } else if (opt == "--ident") {
      std::vector<std::string> objects;
      // The bound includes value.size() so that a trailing comma yields an empty last object:
      // "V,P," gives V, P and an empty string.
      for (size_t from = 0; from <= value.size();) {
        const size_t comma = std::min(value.find(',', from), value.size());
        objects.push_back(value.substr(from, comma - from));
        from = comma + 1;
      }
      device.setIdentification(std::move(objects));
    } else if (opt == "--turnaround") {
      auto d = parseDuration(value);
      if (!d) return "--turnaround: " + d.error().message();
      cfg.turnaround = *d;
    } else if (auto table = opt.starts_with("--") ? tableNamed(opt.substr(2)) : std::nullopt) {
      if (auto err = device.load(*table, value); !err.empty()) return opt + ": " + err;
    } else if (opt == "--map") {
      if (auto err = loadMap(device, value); !err.empty()) return err;
    } else if (opt == "--exception") {
      const size_t eq = value.find('=');
      auto fc = parseUint(value.substr(0, eq), 0, 8);
      auto code = parseUint(eq == std::string::npos ? "" : value.substr(eq + 1), 0, 8);
      if (!fc || !code) return "--exception wants FC=CODE, got \"" + value + "\"";
      device.setException(static_cast<uint8_t>(*fc), static_cast<uint8_t>(*code));
    } else if (opt == "--fault" && faultNames.count(value)) {
      cfg.faults.insert(value);
    } else if (opt == "--delay") {
      auto d = parseDuration(value);
      if (!d) return "--delay: " + d.error().message();
      cfg.delay = *d;
    } else if (opt == "--fault-count" && number(64)) {
      cfg.faultCount = *number(64);
    } else {
      return "bad option " + opt + " " + value;
    }
  }
  return "";
}

}  // namespace
}  // namespace korvane::sim

int runModbusSim(int argc, char** argv) {
  using namespace korvane;
  using namespace korvane::sim;
  // Looks for help ahead of parsing, so it is shown even when another option is wrong.
  for (int i = 1; i < argc; i++) {
    if (std::string_view(argv[i]) == "-h" || std::string_view(argv[i]) == "--help") {
      std::fwrite(usageText.data(), 1, usageText.size(), stdout);
      return 0;
    }
  }
  Config cfg;
  ModbusDevice device;
  if (auto err = parseArgs(argc, argv, cfg, device); !err.empty()) return usageError(err);

  auto listener = platform::TcpListener::listen("127.0.0.1:" + std::to_string(cfg.port));
  if (!listener) return fatal(listener.error());
  auto pty = platform::openPty();
  if (!pty) return fatal(pty.error());

  auto [ctx, cancel] = Context::background().withCancel();
  // Must be filled before sigaction installs the handler, which reads it.
  stopSim.emplace(cancel);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  std::printf("listening tcp %s\nlistening rtu %s\n", listener->address().c_str(),
              pty->slavePath.c_str());
  // Output to a pipe is block buffered; without the flush a program waiting for the two addresses
  // would not see them.
  std::fflush(stdout);

  Sim sim(cfg, device, ctx);
  // TCP runs on its own thread and RTU on this one. The join keeps listener, device and sim alive
  // until the last connection thread is done.
  std::thread tcp([&] { sim.serveTcp(*listener); });
  sim.serveRtu(pty->master.get());
  tcp.join();
  return 0;
}
