// korvane-sim bacnet: a BACnet/IP device on a loopback UDP port, with
// configurable objects and faults chosen by options.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.hpp"
#include "platform/fd.hpp"
#include "platform/signals.hpp"
#include "sim/bacnet_cov.hpp"
#include "sim/bacnet_device.hpp"
#include "sim/bacnet_wire.hpp"
#include "sim/devices.hpp"

namespace korvane::sim::bacnet {
namespace {

// Runs a BACnet/IP device on a loopback UDP port, with faults chosen by options. runBACnetSim()
// parses the options into a Config, prepares a Device, binds the socket and hands them to Sim,
// whose serve() loop handles one datagram at a time. With --bbmd, virtualLink() sees a datagram
// first; the rest go to whoIs() or confirmed(). confirmed() finds the addressed device, lets
// reply() apply the fault rules before the device is asked, and sends the answer before any
// change-of-value notification. One request counter in Sim drives the drop, silence and exit
// faults.
constexpr std::string_view usageText =
    "Usage: korvane-sim bacnet [options]\n"
    "\n"
    "A BACnet/IP device on 127.0.0.1 (UDP). It prints \"listening udp 127.0.0.1:PORT\"\n"
    "and runs until SIGINT or SIGTERM. It answers Who-Is with I-Am and\n"
    "ReadProperty with the properties of its objects: object-name,\n"
    "present-value, units, description, object-identifier, object-type,\n"
    "status-flags, event-state, out-of-service, for outputs and values also\n"
    "priority-array and relinquish-default, and for the device also\n"
    "vendor-name, model-name and object-list. WriteProperty sets names,\n"
    "descriptions, out-of-service, relinquish defaults and present values:\n"
    "an output or value takes a command at a priority (16 when none is\n"
    "given) and Null relinquishes it; an input takes one only while out of\n"
    "service. SubscribeCOV subscribes to an input, output or value for its\n"
    "lifetime (0 or none: for good; neither a lifetime nor\n"
    "issueConfirmedNotifications: a cancellation), renewed by subscribing\n"
    "again: an UnconfirmedCOVNotification with present-value and\n"
    "status-flags follows the Simple-ACK and every change of the effective\n"
    "present value or of out-of-service. Confirmed notifications asked for\n"
    "are sent unconfirmed.\n"
    "\n"
    "Options:\n"
    "  --port N             UDP port (default 0: any free port)\n"
    "  --device N           device instance (default 1)\n"
    "  --objects N          add av1..avN: \"Object I\", present value I+0.5 (real), units 62\n"
    "  --file FILE          device and objects, one per line:\n"
    "                         device 1234 name=\"AHU 1\" vendor=\"Korvane Labs\" model=\"SIM-1\"\n"
    "                         av 1 name=\"Room Temp\" pv=real:21.5 units=62\n"
    "                       present values: null, bool:B, unsigned:N, signed:N, real:F,\n"
    "                       double:F, string:TEXT, enum:N, object:av53, octets:HEX\n"
    "  --routed N           act as a router too, with N devices behind it on network\n"
    "                       --network (default 5): MAC addresses 1..N, instances\n"
    "                       device+1..device+N, named \"Routed I\", each with the\n"
    "                       objects of the device; their I-Ams and answers carry\n"
    "                       SNET/SADR, requests reach them by DNET/DADR\n"
    "  --network N          the network number behind the router\n"
    "  --bbmd               act as a BBMD too: accept Register-Foreign-Device (BVLC-Result\n"
    "                       0), and answer a registered foreign device's\n"
    "                       Distribute-Broadcast-To-Network as its network would: the\n"
    "                       I-Ams, each as a Forwarded-NPDU from the device's address\n"
    "  --bbmd-nak           refuse every registration (BVLC-Result 0x0030)\n"
    "  --cov-drift MS       every MS milliseconds, raise the present value (relinquish\n"
    "                       default) of every analog object holding a REAL by 1.0\n"
    "Faults:\n"
    "  --iam-flood N        answer every Who-Is with N more I-Ams too, of devices\n"
    "                       300000+I behind network 9 (two-octet MACs) that answer\n"
    "                       nothing else\n"
    "  --iam-instance N     the I-Am reports device N instead\n"
    "  --no-iam             never answer Who-Is\n"
    "  --iam-broadcast      answer Who-Is with an I-Am to 255.255.255.255 on the\n"
    "                       device's own port, never to the asker\n"
    "  --drop-first N       leave the first N confirmed requests unanswered\n"
    "  --drop-every N       leave every Nth confirmed request unanswered\n"
    "  --silent-after N     answer the first N confirmed requests, then nothing more,\n"
    "                       and send no more COV notifications from the first left\n"
    "                       unanswered\n"
    "  --exit-after N       exit once it answered N confirmed requests (its port\n"
    "                       then refuses what comes)\n"
    "  --stale-acks         before each ReadProperty reply, an ack for the previous\n"
    "                       invoke id holding the text \"stale\"\n"
    "  --garbage            before each reply, two datagrams that are not BACnet/IP\n"
    "  --max-apdu N         the longest APDU it takes and sends (default 1476); longer\n"
    "                       answers are aborted (segmentation-not-supported)\n"
    "  --no-rpm             no ReadPropertyMultiple: protocol-services-supported\n"
    "                       says so and such requests are rejected\n"
    "  --reject-rpm         claims ReadPropertyMultiple but rejects every such request\n"
    "  --error REF=C:K      answer reads of REF with an Error (class C, code K); in a\n"
    "                       ReadPropertyMultiple, the error of that property\n"
    "  --reject REF=R       answer with a Reject (reason R)\n"
    "  --abort REF=R        answer with an Abort (reason R)\n"
    "                       REF: * (every request), av7, av7.name, dev1.object-list[3]\n"
    "  --no-cov REF         refuse SubscribeCOV to REF (* or av7) with an Error\n"
    "                       (services, cov-subscription-failed)\n"
    "  --cov-mute           take subscriptions but never send a COV notification\n"
    "  --cov-stray          with every COV notification, three that a client must\n"
    "                       ignore: one for the object's instance + 1000, one for the\n"
    "                       subscriber's process + 1, and one with present value\n"
    "                       999.0 from another UDP port (none of them logged)\n"
    "  --log                one line per received request on standard output:\n"
    "                       read-property t=SECONDS invoke=N object=av53 property=85\n"
    "                       index=-1 reply=ack; t is the arrival on the monotonic clock;\n"
    "                       subscribe-cov t=SECONDS invoke=N object=av53 process=P\n"
    "                       lifetime=L reply=ack (lifetime=none: a cancellation);\n"
    "                       and one per COV notification, t when it is sent:\n"
    "                       cov-notification t=SECONDS object=av53 process=P\n"
    "                       to=127.0.0.1:PORT\n";

// Which requests a fault rule hits.
struct Ref {
  // Set by "*" alone; the other fields then keep their defaults and are not looked at.
  bool any = false;
  ObjectIdentifier object{};
  // Unset means that any property of the object matches: av7 hits reads of its name as well as of
  // its present value.
  std::optional<uint32_t> property{};
  // Unset matches with or without an array index. Set to 3, it matches a read of element 3 but
  // neither element 4 nor a read of the whole array.
  std::optional<uint32_t> index{};

  // Decides for a request as a whole. A rule naming an object cannot match a ReadPropertyMultiple
  // here, since one such request may hold many objects; readMultiple() tests the error rules
  // against its properties one by one with the other overload. SubscribeCOV is likewise hit here
  // by "*" only.
  bool matches(const Request& req) const {
    if (any) return true;
    return (req.kind == Request::Kind::ReadProperty || req.kind == Request::Kind::WriteProperty) &&
           matches(req.object, req.property, req.index);
  }
  // One property of a ReadProperty or of a ReadPropertyMultiple.
  bool matches(ObjectIdentifier o, uint32_t p, std::optional<uint32_t> i) const {
    // The object must agree in both type and instance, then property and index narrow the match if
    // the rule gives them.
    if (o.type != object.type || o.instance != object.instance) return false;
    if (property && p != *property) return false;
    return !index || i == index;
  }
};

// One --error, --reject or --abort option. An --error uses both numbers, while for the other two
// parseRule() leaves `second` at 0.
struct Rule {
  Ref ref;
  uint32_t first = 0;   // error class, or the reject or abort reason
  uint32_t second = 0;  // error code
};

// The parsed options. An unset optional leaves the value of the device file or the Device default
// in force, and a 0 in the count and period fields turns that fault or feature off.
struct Config {
  // 0 asks for a free port. runBACnetSim() replaces it with the port really bound before Sim gets
  // the Config, because whoIs() sends its broadcasts to this number.
  uint16_t port = 0;
  std::optional<uint32_t> device;
  uint32_t objects = 0;
  std::string file;
  std::optional<uint32_t> iamInstance;
  bool noIAm = false;
  bool iamBroadcast = false;
  std::optional<uint32_t> maxAPDU;
  // Changes what the device claims as well as what it answers: runBACnetSim() clears
  // Device::readPropertyMultiple. With rejectRPM the claim stays and just the requests are
  // rejected.
  bool noRPM = false;
  bool rejectRPM = false;
  uint64_t dropFirst = 0;
  // 0 must be tested for before use, as reply() takes the request count modulo this number.
  uint64_t dropEvery = 0;
  uint64_t silentAfter = 0;
  uint32_t routed = 0;
  uint16_t network = 5;
  uint32_t iamFlood = 0;
  // Also set by --bbmd-nak, since a refusal too needs virtualLink() to look at the datagrams.
  bool bbmd = false;
  bool bbmdNak = false;
  uint64_t exitAfter = 0;
  bool staleAcks = false;
  bool garbage = false;
  // Kept in the order of the options. The first matching rule of a list wins, so "--error
  // av7.name=2:31 --error av7=1:1" gives the name its own error, and the reverse order would hide
  // it.
  std::vector<Rule> errors, rejects, aborts;
  // Objects whose subscriptions are refused; --cov-mute; --cov-stray; --cov-drift's period.
  std::vector<Ref> noCOV;
  bool covMute = false;
  bool covStray = false;
  std::chrono::milliseconds covDrift{0};
  bool log = false;
};

constexpr uint8_t rejectUnrecognizedService = 9;
constexpr uint8_t abortSegmentationNotSupported = 4;

// Takes a reference apart from its end: index, then property, then object. "dev1.object-list[3]"
// gives index 3, then the property object-list, then type "dev" and instance 1. Anything that does
// not parse in full yields nullopt.
std::optional<Ref> parseRef(std::string_view text) {
  if (text == "*") return Ref{.any = true};
  Ref ref;
  if (text.ends_with(']')) {
    const size_t open = text.rfind('[');
    if (open == std::string_view::npos) return std::nullopt;
    // The text between the brackets: the length less the part before "[" and less both brackets.
    // "[]" leaves no digits to parse.
    auto index = parseUint(text.substr(open + 1, text.size() - open - 2), 10, 32);
    if (!index) return std::nullopt;
    ref.index = static_cast<uint32_t>(*index);
    text = text.substr(0, open);
  }
  const size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    ref.property = parseProperty(text.substr(dot + 1));
    if (!ref.property) return std::nullopt;
  }
  // Without a dot, `dot` is npos and substr() takes the whole text, so "av7" needs no case of its
  // own.
  const std::string_view object = text.substr(0, dot);
  // The type name ends at the first digit. The test for npos can wait until after the substr()
  // calls, because a count of npos is valid there and the name alone is then refused below.
  const size_t digits = object.find_first_of("0123456789");
  const auto type = parseObjectType(object.substr(0, digits));
  if (digits == std::string_view::npos || !type) return std::nullopt;
  // 22 bits is the width of a BACnet instance number, so 4194303 is the largest accepted.
  auto instance = parseUint(object.substr(digits), 10, 22);
  if (!instance) return std::nullopt;
  ref.object = {*type, static_cast<uint32_t>(*instance)};
  return ref;
}

// "REF=A" or "REF=A:B" (with `pair`).
std::optional<Rule> parseRule(std::string_view text, bool pair) {
  // Splits at the last "=", so what follows it is just the numbers.
  const size_t eq = text.rfind('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const auto ref = parseRef(text.substr(0, eq));
  const std::string_view v = text.substr(eq + 1);
  const size_t colon = v.find(':');
  // The colon must be there exactly when a pair is wanted: "av7=2" is refused for --error and
  // "av7=2:31" for --reject.
  if (!ref || pair != (colon != std::string_view::npos)) return std::nullopt;
  // A reject or abort reason is limited to 8 bits because reply() narrows it to one octet; an
  // error class or code may use 32. Without a colon, substr(0, npos) takes all of the value.
  auto first = parseUint(v.substr(0, colon), 10, pair ? 32 : 8);
  auto second = pair ? parseUint(v.substr(colon + 1), 10, 32) : Result<uint64_t>(0);
  if (!first || !second) return std::nullopt;
  return Rule{*ref, static_cast<uint32_t>(*first), static_cast<uint32_t>(*second)};
}

// Parses the options into `cfg`; an error text, empty on success.
std::string parseArgs(int argc, char** argv, Config& cfg) {
  for (int i = 1; i < argc; i++) {
    const std::string opt = argv[i];
    if (opt == "--no-iam") {
      cfg.noIAm = true;
      continue;
    }
    if (opt == "--no-rpm") {
      cfg.noRPM = true;
      continue;
    }
    if (opt == "--reject-rpm") {
      cfg.rejectRPM = true;
      continue;
    }
    if (opt == "--iam-broadcast") {
      cfg.iamBroadcast = true;
      continue;
    }
    if (opt == "--stale-acks") {
      cfg.staleAcks = true;
      continue;
    }
    if (opt == "--garbage") {
      cfg.garbage = true;
      continue;
    }
    if (opt == "--log") {
      cfg.log = true;
      continue;
    }
    if (opt == "--cov-stray") {
      cfg.covStray = true;
      continue;
    }
    if (opt == "--cov-mute") {
      cfg.covMute = true;
      continue;
    }
    if (opt == "--bbmd" || opt == "--bbmd-nak") {
      cfg.bbmd = true;
      // The last of the two options decides: "--bbmd-nak --bbmd" accepts registrations, the other
      // order refuses them.
      cfg.bbmdNak = opt == "--bbmd-nak";
      continue;
    }
    if (i + 1 >= argc) return "option " + opt + " needs a value";
    // Moves `i` on to the value, so that the loop does not read it as an option next.
    const std::string value = argv[++i];
    // The value as a decimal of at most `bits` bits, else nullopt. A value out of range makes the
    // condition of its branch false, and the option falls through the chain to the "bad option"
    // error.
    const auto number = [&](int bits) -> std::optional<uint64_t> {
      auto v = parseUint(value, 10, bits);
      return v ? std::optional<uint64_t>(*v) : std::nullopt;
    };
    // Parses the value and appends it to `rules`. As it changes the list, it must stand behind the
    // comparison of the option name, whose && keeps it from running for other options.
    const auto rule = [&](std::vector<Rule>& rules, bool pair) {
      auto r = parseRule(value, pair);
      if (r) rules.push_back(*r);
      return r.has_value();
    };
    if (opt == "--port" && number(16)) {
      cfg.port = static_cast<uint16_t>(*number(16));
    } else if (opt == "--device" && number(22)) {
      cfg.device = static_cast<uint32_t>(*number(22));
    } else if (opt == "--objects" && number(16)) {
      cfg.objects = static_cast<uint32_t>(*number(16));
    } else if (opt == "--file") {
      cfg.file = value;
    } else if (opt == "--iam-instance" && number(22)) {
      cfg.iamInstance = static_cast<uint32_t>(*number(22));
    } else if (opt == "--max-apdu" && number(16) && *number(16) >= 50) {
      cfg.maxAPDU = static_cast<uint32_t>(*number(16));
    } else if (opt == "--drop-first" && number(64)) {
      cfg.dropFirst = *number(64);
    } else if (opt == "--drop-every" && number(64)) {
      // 0 is allowed and means no drops, whereas --silent-after and --exit-after demand more than
      // 0 because 0 is their mark for "not given".
      cfg.dropEvery = *number(64);
    } else if (opt == "--routed" && number(8)) {
      // 8 bits, since a routed device's number is also its MAC address of one octet: at most 255
      // devices.
      cfg.routed = static_cast<uint32_t>(*number(8));
    } else if (opt == "--network" && number(16) && *number(16) > 0 && *number(16) < 0xFFFF) {
      cfg.network = static_cast<uint16_t>(*number(16));
    } else if (opt == "--iam-flood" && number(16)) {
      cfg.iamFlood = static_cast<uint32_t>(*number(16));
    } else if (opt == "--silent-after" && number(64) && *number(64) > 0) {
      cfg.silentAfter = *number(64);
    } else if (opt == "--exit-after" && number(64) && *number(64) > 0) {
      cfg.exitAfter = *number(64);
    } else if (opt == "--cov-drift" && number(32) && *number(32) > 0) {
      cfg.covDrift = std::chrono::milliseconds(*number(32));
    } else if (opt == "--no-cov" && parseRef(value) && !parseRef(value)->property &&
               !parseRef(value)->index) {
      cfg.noCOV.push_back(*parseRef(value));
    } else if (!(opt == "--error" && rule(cfg.errors, true)) &&
               !(opt == "--reject" && rule(cfg.rejects, false)) &&
               !(opt == "--abort" && rule(cfg.aborts, false))) {
      return "bad option " + opt + " " + value;
    }
  }
  return "";
}

// When a datagram arrived, on the monotonic clock: the kernel's receive
// time (wall clock) moved over, so the scheduling of this process does not
// blur the gaps between a client's sends.
std::string arrivalText(const std::optional<timespec>& kernel) {
  timespec mono{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  int64_t at = ns(mono);
  if (kernel) {
    timespec before{}, after{};
    // The monotonic clock is read between two readings of the wall clock, and the midpoint of
    // those stands for the same instant. This halves the error if the process is held up between
    // the calls.
    clock_gettime(CLOCK_REALTIME, &before);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &after);
    const int64_t wallNow = ns(before) + (ns(after) - ns(before)) / 2;
    at = ns(mono) - (wallNow - ns(*kernel));
  }
  // The fraction is padded to nine digits; without the padding 5 ns past a second would print as
  // ".5".
  return fmt::format("{}.{:09}", at / 1'000'000'000, at % 1'000'000'000);
}

// Holds all state of the running device. Nothing here is locked: the drift, the answers and the
// notifications all run from serve()'s loop.
class Sim {
 public:
  // `straySock` sends --cov-stray's notifications from another port.
  Sim(Config cfg, const Device& device, platform::Fd sock, platform::Fd straySock)
      : cfg_(std::move(cfg)), sock_(std::move(sock)), straySock_(std::move(straySock)) {
    // Index 0 is the device itself, and the ones behind the router follow at their MAC address.
    // Each is a full copy, so a write to av1 of one leaves av1 of the others as it was. With
    // --device 100 --routed 3 the instances are 100 and then 101 to 103.
    devices_.push_back(device);
    for (uint32_t i = 1; i <= cfg_.routed; i++) {
      Device routed = device;
      routed.instance = device.instance + i;
      routed.name = "Routed " + std::to_string(i);
      devices_.push_back(std::move(routed));
    }
  }

  // Waits for a datagram or the next drift step, whichever is first. It returns when the wait
  // gives no result or when --exit-after is reached.
  void serve(const Context& ctx) {
    std::vector<uint8_t> buf(2048);
    std::optional<SteadyTime> nextDrift;
    if (cfg_.covDrift.count() != 0) nextDrift = std::chrono::steady_clock::now() + cfg_.covDrift;
    for (;;) {
      auto ready = ctx.waitFd(sock_.get(), POLLIN, nextDrift);
      if (!ready) return;
      // Looked at after every wake-up and not just after a timeout, so that a steady stream of
      // requests cannot hold the drift back. With a period of 100 ms, a step due at 1000 and
      // handled at 1350 is next due at 1450: 1100 has passed already, and the missed steps are
      // skipped.
      if (const auto now = std::chrono::steady_clock::now(); nextDrift && now >= *nextDrift) {
        drift();
        *nextDrift += cfg_.covDrift;
        // One that fell behind takes up its period from now, without a burst.
        if (*nextDrift <= now) *nextDrift = now + cfg_.covDrift;
      }
      // No datagram to read; the wait ended for the drift.
      if (!*ready) continue;
      // The address, control buffer and header are set up anew for each datagram, as recvmsg()
      // overwrites the lengths in `msg` with those it used.
      sockaddr_in from{};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      iovec iov{buf.data(), buf.size()};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(sock_.get(), &msg, 0);
      if (n < 0) continue;  // EAGAIN, or an ICMP error from an earlier reply
      std::optional<timespec> kernel;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec t;
          // Copied out because the data of a control message need not be aligned for a timespec.
          std::memcpy(&t, CMSG_DATA(c), sizeof t);
          kernel = t;
        }
      }
      // Taken before the datagram is handled, and passed along, so that the log shows the arrival
      // and not the time of the answer.
      const std::string t = arrivalText(kernel);
      const std::span<const uint8_t> datagram =
          std::span<const uint8_t>(buf).first(static_cast<size_t>(n));
      // Must come before parseRequest(): a registration or a Distribute-Broadcast-To-Network is
      // fully dealt with there. Other datagrams, also those from registered devices, go on below.
      if (cfg_.bbmd && virtualLink(datagram, from, t)) continue;
      const auto req = parseRequest(datagram);
      if (!req) {
        logf("ignored t={} bytes={}", t, n);
      } else if (req->kind == Request::Kind::WhoIs) {
        whoIs(*req, from, t);
      } else {
        confirmed(*req, from, t);
        // Checked after confirmed(), so the answer to the last counted request and its
        // notifications have gone out. Returning ends runBACnetSim() with status 0.
        if (cfg_.exitAfter != 0 && confirmed_ >= cfg_.exitAfter) return;
      }
    }
  }

 private:
  template <class... Args>
  void logf(fmt::format_string<Args...> format, Args&&... args) {
    if (!cfg_.log) return;
    std::fputs((fmt::format(format, std::forward<Args>(args)...) + "\n").c_str(), stdout);
    // Standard output is fully buffered when it is a pipe; the flush lets a reader see a line
    // while the simulator is still running.
    std::fflush(stdout);
  }

  // Wraps an APDU into a datagram, with SNET/SADR if `source` is given, and sends it. While
  // forwarding_ is set, it becomes a Forwarded-NPDU instead.
  void send(const sockaddr_in& to, const Bytes& apdu, const std::optional<Source>& source = {}) {
    Bytes d = datagram(apdu, source);
    if (forwarding_) {
      // A Forwarded-NPDU: the originator's address and port after the header.
      sockaddr_in self{};
      socklen_t len = sizeof self;
      ::getsockname(sock_.get(), reinterpret_cast<sockaddr*>(&self), &len);
      const auto* ip = reinterpret_cast<const uint8_t*>(&self.sin_addr.s_addr);
      const auto* port = reinterpret_cast<const uint8_t*>(&self.sin_port);
      // Octet 1 of the BVLC header is the function, octets 2 and 3 the length of the whole
      // datagram.
      d[1] = 0x04;
      d.insert(d.begin() + 4, {ip[0], ip[1], ip[2], ip[3], port[0], port[1]});
      // Written after the insertion so that the length counts the six new octets: a datagram of 20
      // octets becomes 26, that is 0x00 0x1A.
      d[2] = static_cast<uint8_t>(d.size() >> 8);
      d[3] = static_cast<uint8_t>(d.size());
    }
    sendRaw(to, d);
  }

  // The BBMD's part of a datagram: a registration, or a broadcast a
  // foreign device asks it to distribute; false for everything else.
  bool virtualLink(std::span<const uint8_t> d, const sockaddr_in& from, const std::string& t) {
    constexpr uint8_t registerForeignDevice = 0x05, distributeBroadcast = 0x09;
    constexpr uint16_t registerNak = 0x0030, distributeNak = 0x0060;
    if (d.size() < 4 || d[0] != 0x81) return false;
    // Four octets of header and two of time-to-live; another length is not taken as a registration
    // and is left to the caller.
    if (d[1] == registerForeignDevice && d.size() == 6) {
      const unsigned ttl = d[4] << 8 | d[5];
      // The time-to-live goes to the log only: an entry stays for the whole run. Registering again
      // adds a second equal entry, which does not change the lookup below.
      if (!cfg_.bbmdNak) foreign_.push_back(from);
      logf("register-foreign-device t={} ttl={} reply={}", t, ttl, cfg_.bbmdNak ? "nak" : "ack");
      sendRaw(from, bvlcResult(cfg_.bbmdNak ? registerNak : 0));
      return true;
    }
    if (d[1] != distributeBroadcast) return false;
    // A foreign device is known by address and port together, so a client must ask from the socket
    // it registered with. Both sides are in network byte order and can be compared directly.
    const bool registered =
        std::any_of(foreign_.begin(), foreign_.end(), [&](const sockaddr_in& f) {
          return f.sin_addr.s_addr == from.sin_addr.s_addr && f.sin_port == from.sin_port;
        });
    logf("distribute-broadcast t={} reply={}", t, registered ? "forwarded" : "nak");
    if (!registered) {
      sendRaw(from, bvlcResult(distributeNak));
      return true;
    }
    // The broadcast on this network: the devices' answers come back to the
    // foreign device forwarded, each with the address it came from.
    Bytes local(d.begin(), d.end());
    // The two messages have the same layout and differ in the function octet, so changing it in a
    // copy is enough for parseRequest() to read it as a broadcast on this network.
    local[1] = 0x0B;  // Original-Broadcast-NPDU
    const auto req = parseRequest(local);
    if (req && req->kind == Request::Kind::WhoIs) {
      // Set just around whoIs(), so that send() wraps these I-Ams and no later answer. An early
      // return between the two assignments would leave all further traffic forwarded.
      forwarding_ = true;
      whoIs(*req, from, t);
      forwarding_ = false;
    }
    return true;
  }

  // A BVLC-Result: function 0, a length of 6 and the code with its high octet first, so 0x0030
  // ends in 00 30. Code 0 reports success.
  static Bytes bvlcResult(uint16_t code) {
    return {0x81, 0x00, 0x00, 0x06, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  }

  // Device k's SNET/SADR: none for the device itself.
  std::optional<Source> sourceOf(size_t k) const {
    if (k == 0) return std::nullopt;
    // One octet is enough for k, as --routed takes at most 255.
    return Source{cfg_.network, {static_cast<uint8_t>(k)}};
  }

  // Whether a request with this destination reaches device k.
  bool reaches(const Request& req, size_t k) const {
    constexpr uint16_t everyNetwork = 0xFFFF;
    if (!req.dnet) return k == 0;
    if (*req.dnet == everyNetwork) return true;
    return k > 0 && *req.dnet == cfg_.network &&
           (req.dadr.empty() || (req.dadr.size() == 1 && req.dadr[0] == k));
  }
  void sendRaw(const sockaddr_in& to, const Bytes& data) { sendFrom(sock_, to, data); }
  // The result is ignored: a reply that cannot be sent is lost like any datagram, and the loop
  // goes on.
  static void sendFrom(const platform::Fd& sock, const sockaddr_in& to, const Bytes& data) {
    (void)::sendto(sock.get(), data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
  }

  // Sends an I-Am for each device the request reaches and whose instance is in the asked range,
  // the device itself first and then the routed ones by index. No confirmed request is counted
  // here, so drops and silence do not touch discovery.
  void whoIs(const Request& req, const sockaddr_in& from, const std::string& t) {
    const Device& self = devices_[0];
    const auto inRange = [&](uint32_t instance) {
      // Without a range all instances qualify. `high` is read on the strength of `low` alone, so
      // the two have to be set together.
      return !req.low || (instance >= *req.low && instance <= *req.high);
    };
    // The range is tested against the real instance, not that of --iam-instance. With --device 1
    // --iam-instance 7, a Who-Is for 1 to 1 is answered by "device 7", and one for 7 to 7 gets no
    // I-Am from it.
    const bool answer = reaches(req, 0) && inRange(self.instance) && !cfg_.noIAm;
    if (answer) {
      sockaddr_in to = from;
      // A forwarded I-Am goes to the foreign device that asked, even with --iam-broadcast. The
      // routed devices below answer the asker in either case.
      if (cfg_.iamBroadcast && !forwarding_) {
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        to.sin_port = htons(cfg_.port);
      }
      send(to, iAm(cfg_.iamInstance.value_or(self.instance), self.vendorID, self.maxAPDU));
    }
    size_t routedAnswers = 0;
    for (size_t k = 1; k < devices_.size(); k++) {
      if (!cfg_.noIAm && reaches(req, k) && inRange(devices_[k].instance)) {
        send(from, iAm(devices_[k].instance, devices_[k].vendorID, devices_[k].maxAPDU),
             sourceOf(k));
        routedAnswers++;
      }
    }
    // Independent of the range, of the destination and of --no-iam. The index also makes the MAC
    // address, high octet first: I = 258 is device 300258 at {1, 2}. The 16-bit limit of
    // --iam-flood keeps the index within two octets.
    for (uint32_t i = 0; i < cfg_.iamFlood; i++) {
      send(from, iAm(300000 + i, 999, 480),
           Source{9, {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}});
    }
    logf("who-is t={} reply={} routed={}", t,
         !answer             ? "none"
         : cfg_.iamBroadcast ? "i-am-broadcast"
                             : "i-am",
         routedAnswers);
  }

  // The first rule that matches the request, or nullptr. The pointer is into cfg_, whose lists do
  // not change once Sim is built.
  static const Rule* find(const std::vector<Rule>& rules, const Request& req) {
    for (const Rule& r : rules) {
      if (r.ref.matches(req)) return &r;
    }
    return nullptr;
  }

  // The reply to a confirmed request to device k and its kind for the log;
  // no reply when dropped.
  std::pair<std::optional<Bytes>, std::string> reply(const Request& req, size_t k,
                                                     const sockaddr_in& from) {
    // A reference, not a copy, since a WriteProperty below changes the device.
    Device& device_ = devices_[k];
    // Counted before anything else, so that dropped and refused requests count too. Requests for
    // no known device never get here and are not counted.
    const uint64_t n = ++confirmed_;
    // With --drop-first 2 requests 1 and 2 are dropped, with --drop-every 3 requests 3, 6, 9 and
    // so on.
    if (n <= cfg_.dropFirst || (cfg_.dropEvery != 0 && n % cfg_.dropEvery == 0)) {
      return {std::nullopt, "drop"};
    }
    if (silent()) return {std::nullopt, "silent"};
    // The fault rules come before the services, so a write that is hit by one leaves the device
    // unchanged. If several kinds match, a reject wins over an abort and an abort over an error.
    if (const Rule* r = find(cfg_.rejects, req)) {
      return {rejectPDU(req.invokeID, static_cast<uint8_t>(r->first)), "reject"};
    }
    if (const Rule* r = find(cfg_.aborts, req)) {
      return {abortPDU(req.invokeID, static_cast<uint8_t>(r->first)), "abort"};
    }
    if (const Rule* r = find(cfg_.errors, req)) {
      return {errorPDU(req.invokeID, req.service, r->first, r->second), "error"};
    }
    if (req.kind == Request::Kind::ReadPropertyMultiple) return readMultiple(req, device_);
    if (req.kind == Request::Kind::SubscribeCOV) return subscribeCOV(req, k, from);
    if (req.kind == Request::Kind::WriteProperty) {
      if (auto e = device_.write(req.object, req.property, req.index, req.values, req.priority)) {
        return {errorPDU(req.invokeID, req.service, e->errorClass, e->errorCode), "error"};
      }
      return {simpleAck(req.invokeID, req.service), "ack"};
    }
    // What is left at this point is either ReadProperty or a service the simulator does not offer.
    if (req.kind != Request::Kind::ReadProperty) {
      return {rejectPDU(req.invokeID, rejectUnrecognizedService), "reject"};
    }
    const ReadResult read = device_.read(req.object, req.property, req.index);
    if (const ReadError* e = std::get_if<ReadError>(&read)) {
      return {errorPDU(req.invokeID, req.service, e->errorClass, e->errorCode), "error"};
    }
    return fitted(req, readPropertyAck(req.invokeID, req, std::get<Bytes>(read)), device_);
  }

  // An answer the device cannot send unsegmented is aborted.
  static std::pair<std::optional<Bytes>, std::string> fitted(const Request& req, Bytes ack,
                                                             const Device& device_) {
    if (ack.size() > device_.maxAPDU) {
      return {abortPDU(req.invokeID, abortSegmentationNotSupported), "abort"};
    }
    return {std::move(ack), "ack"};
  }

  std::pair<std::optional<Bytes>, std::string> readMultiple(const Request& req,
                                                            const Device& device_) {
    // Both options give the same reject on the wire; they differ in what reading
    // protocol-services-supported says.
    if (!device_.readPropertyMultiple || cfg_.rejectRPM) {
      return {rejectPDU(req.invokeID, rejectUnrecognizedService), "reject"};
    }
    std::vector<ObjectAnswer> answers;
    for (const ReadAccess& access : req.accesses) {
      // The reference stays valid through the inner loop, because `answers` grows only when the
      // next object begins.
      ObjectAnswer& answer = answers.emplace_back(ObjectAnswer{.object = access.object});
      for (const PropertyRef& p : access.properties) {
        PropertyAnswer& pa = answer.properties.emplace_back(PropertyAnswer{.ref = p});
        // Here rules such as av7.name take effect in a ReadPropertyMultiple: the property gets the
        // rule's error and the others are still read. A "*" rule has already failed the whole
        // request in reply().
        const auto rule = std::find_if(cfg_.errors.begin(), cfg_.errors.end(), [&](const Rule& r) {
          return r.ref.matches(access.object, p.property, p.index);
        });
        if (rule != cfg_.errors.end()) {
          pa.errorClass = rule->first;
          pa.errorCode = rule->second;
          continue;
        }
        const ReadResult read = device_.read(access.object, p.property, p.index);
        if (const ReadError* e = std::get_if<ReadError>(&read)) {
          pa.errorClass = e->errorClass;
          pa.errorCode = e->errorCode;
        } else {
          pa.values = std::get<Bytes>(read);
        }
      }
    }
    return fitted(req, readPropertyMultipleAck(req.invokeID, answers), device_);
  }

  // Subscribes or cancels; an Error for an object that cannot be subscribed to.
  std::pair<std::optional<Bytes>, std::string> subscribeCOV(const Request& req, size_t k,
                                                            const sockaddr_in& from) {
    constexpr uint32_t classServices = 5, codeCOVSubscriptionFailed = 43;
    // Subscriber address, process, device index and object; confirmed() builds the same four to
    // find the subscription again after the ack.
    Subscription s{.subscriber = from, .process = req.process, .device = k, .object = req.object};
    // Handled before the checks below, so a cancellation is acknowledged whether or not there was
    // such a subscription, and also for an object that --no-cov refuses.
    if (req.cancels()) {
      subscriptions_.cancel(s);
      return {simpleAck(req.invokeID, req.service), "ack"};
    }
    // The device's own error comes before --no-cov's, so an object that cannot be subscribed to at
    // all reports its real reason.
    if (auto e = devices_[k].subscribable(req.object)) {
      return {errorPDU(req.invokeID, req.service, e->errorClass, e->errorCode), "error"};
    }
    if (std::any_of(cfg_.noCOV.begin(), cfg_.noCOV.end(),
                    [&](const Ref& r) { return r.any || r.object == req.object; })) {
      return {errorPDU(req.invokeID, req.service, classServices, codeCOVSubscriptionFailed),
              "error"};
    }
    // A lifetime of 0 and a missing one are treated alike: `ends` is left as it is, without an
    // end.
    if (req.lifetime.value_or(0) != 0) {
      s.ends = std::chrono::steady_clock::now() + std::chrono::seconds(*req.lifetime);
    }
    // Only stores the subscription. The first notification is left to confirmed(), because it must
    // follow the Simple-ACK.
    subscriptions_.subscribe(s);
    return {simpleAck(req.invokeID, req.service), "ack"};
  }

  // Whether --silent-after left a request unanswered: the device is gone.
  bool silent() const { return cfg_.silentAfter != 0 && confirmed_ > cfg_.silentAfter; }

  // Sends `values` of the subscribed object to `s`, after --cov-stray's three.
  void notify(const Subscription& s, const COVValues& values, SteadyTime now) {
    // Covers all paths to a notification, after a subscription, a write or a drift step. The
    // subscriptions themselves are kept.
    if (silent() || cfg_.covMute) return;
    const COVNotification n{.process = s.process,
                            .device = devices_[s.device].instance,
                            .object = s.object,
                            .timeRemaining = s.timeRemaining(now),
                            .presentValue = values.presentValue,
                            .statusFlags = values.statusFlags};
    if (cfg_.covStray) {
      COVNotification otherObject = n, otherProcess = n, otherPort = n;
      // Masked to the 22 bits of an instance number, so that it wraps around and can still be
      // encoded: 4194000 + 1000 becomes 696.
      otherObject.object.instance = (n.object.instance + 1000) & 0x3FFFFF;
      otherProcess.process++;
      otherPort.presentValue = 999.0f;
      send(s.subscriber, covNotification(otherObject), sourceOf(s.device));
      send(s.subscriber, covNotification(otherProcess), sourceOf(s.device));
      // Right in all but the value and the port it comes from, so a client can tell it from the
      // true one by the sender alone. straySock_ is open only with --cov-stray, which is checked
      // above.
      sendFrom(straySock_, s.subscriber, datagram(covNotification(otherPort), sourceOf(s.device)));
    }
    logf("cov-notification t={} object={} process={} to={}", arrivalText(std::nullopt),
         objectText(s.object), s.process, addressText(s.subscriber));
    send(s.subscriber, covNotification(n), sourceOf(s.device));
  }

  // Notifies every live subscription to `object` of device k of its values.
  void notifyAll(size_t k, ObjectIdentifier object) {
    // Read once, so all subscribers get the same values.
    const auto values = devices_[k].covValues(object);
    if (!values) return;
    // One instant both selects the live subscriptions and gives their remaining time.
    const SteadyTime now = std::chrono::steady_clock::now();
    for (const Subscription& s : subscriptions_.to(k, object, now)) notify(s, *values, now);
  }

  // --cov-drift's step, on every device.
  void drift() {
    for (size_t k = 0; k < devices_.size(); k++) {
      // Device::drift() returns the objects whose effective value changed. One under a command has
      // its relinquish default raised too, but its subscribers hear nothing as the value in force
      // is the same.
      for (const ObjectIdentifier& id : devices_[k].drift(1.0f)) notifyAll(k, id);
    }
  }

  // Handles a confirmed request from routing to notifications, in a fixed order: note the old
  // values, get the reply, log it, send it, then notify.
  void confirmed(const Request& req, const sockaddr_in& from, const std::string& t) {
    // The first device reached gets the request. For DNET 0xFFFF that is the device itself. A
    // broadcast to the routed network finds device 1, but its empty DADR makes it unroutable, as a
    // confirmed request needs one recipient.
    size_t k = 0;
    while (k < devices_.size() && !reaches(req, k)) k++;
    // A router drops what it has no device for.
    const bool routable = k < devices_.size() && (k == 0 || !req.dadr.empty());
    // What a subscriber to the written object was told last.
    const auto before = routable && req.kind == Request::Kind::WriteProperty
                            ? devices_[k].covValues(req.object)
                            : std::nullopt;
    // reply() carries out a write at once, so the values in `before` have to be taken ahead of
    // this call.
    auto [answer, kind] =
        routable ? reply(req, k, from)
                 : std::pair<std::optional<Bytes>, std::string>{std::nullopt, "unroutable"};
    if (req.kind == Request::Kind::ReadProperty) {
      logf("read-property t={} invoke={} object={} property={} index={} reply={}", t, req.invokeID,
           objectText(req.object), req.property, req.index ? static_cast<int64_t>(*req.index) : -1,
           kind);
    } else if (req.kind == Request::Kind::WriteProperty) {
      logf("write-property t={} invoke={} object={} property={} index={} priority={} reply={}", t,
           req.invokeID, objectText(req.object), req.property,
           req.index ? static_cast<int64_t>(*req.index) : -1,
           req.priority ? static_cast<int64_t>(*req.priority) : -1, kind);
    } else if (req.kind == Request::Kind::SubscribeCOV) {
      logf("subscribe-cov t={} invoke={} object={} process={} lifetime={} reply={}", t,
           req.invokeID, objectText(req.object), req.process,
           req.cancels() ? "none" : std::to_string(req.lifetime.value_or(0)), kind);
    } else if (req.kind == Request::Kind::ReadPropertyMultiple) {
      size_t properties = 0;
      for (const ReadAccess& a : req.accesses) properties += a.properties.size();
      logf("read-property-multiple t={} invoke={} objects={} properties={} reply={}", t,
           req.invokeID, req.accesses.size(), properties, kind);
    } else {
      logf("confirmed t={} invoke={} service={} reply={}", t, req.invokeID, req.service, kind);
    }
    // Dropped, silent and unroutable requests end here: they are logged, but not even the garbage
    // or the stale ack is sent.
    if (!answer) return;
    if (cfg_.garbage) {
      sendRaw(from, {'h', 'e', 'l', 'l', 'o'});
      // Its length field of 9 is right for its nine octets, so the version is what a client has to
      // notice.
      sendRaw(from, {0x81, 0x0A, 0x00, 0x09, 0x02, 0x00, 0x30, 0x00, 0x0C});  // NPDU version 2
    }
    if (cfg_.staleAcks && req.kind == Request::Kind::ReadProperty) {
      Bytes stale;
      appendValue(stale, std::string("stale"));
      // Same object and property as the request, so the invoke id is all that tells it from the
      // real ack. The cast makes 0 - 1 wrap to 255. It also goes ahead of an error or an abort.
      send(from, readPropertyAck(static_cast<uint8_t>(req.invokeID - 1), req, stale), sourceOf(k));
    }
    send(from, *answer, sourceOf(k));
    // Requests that were refused changed nothing, so there is nothing to notify.
    if (kind != "ack") return;
    if (req.kind == Request::Kind::SubscribeCOV && !req.cancels()) {
      // The subscriber learns the values at once, also on a renewal.
      const SteadyTime now = std::chrono::steady_clock::now();
      const Subscription key{
          .subscriber = from, .process = req.process, .device = k, .object = req.object};
      if (const auto s = subscriptions_.find(key, now)) {
        // covValues() can be dereferenced: the ack means that subscribable() accepted the object,
        // which it does only for one with a present value.
        notify(*s, *devices_[k].covValues(req.object), now);
      }
    } else if (req.kind == Request::Kind::WriteProperty &&
               devices_[k].covValues(req.object) != before) {
      // Reached only if the value in force or the status flags differ from before. Writing a name,
      // or a command at priority 16 while one at priority 8 holds, is acknowledged without a
      // notification.
      notifyAll(k, req.object);
    }
  }

  static std::string addressText(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return fmt::format("{}:{}", ip, ntohs(a.sin_port));
  }

  Config cfg_;
  // The device itself, then the ones behind it (MAC address = index).
  std::vector<Device> devices_;
  // Registered foreign devices, and whether answers now go to one forwarded.
  std::vector<sockaddr_in> foreign_;
  // Read by send(); true only while virtualLink() has a distributed Who-Is answered.
  bool forwarding_ = false;
  // Receives all requests and sends all replies, so that clients see them come from the port that
  // was printed.
  platform::Fd sock_;
  platform::Fd straySock_;
  Subscriptions subscriptions_;
  // Confirmed requests that reached a device, including the dropped ones; changed in reply()
  // alone. --drop-first, --drop-every, --silent-after and --exit-after all go by it.
  uint64_t confirmed_ = 0;
};

int fatal(const std::string& message) {
  std::fprintf(stderr, "korvane-sim bacnet: %s\n", message.c_str());
  return 1;
}

// Status 2 tells bad usage from the 1 of fatal(). The text is printed with an explicit length,
// since a string_view does not promise a terminating zero.
int usageError(const std::string& message) {
  std::fprintf(stderr, "korvane-sim bacnet: %s\n\n%.*s", message.c_str(),
               static_cast<int>(usageText.size()), usageText.data());
  return 2;
}

// A UDP socket on 127.0.0.1:port that reports when each datagram arrived.
std::optional<platform::Fd> listen(uint16_t& port, std::string& err) {
  platform::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Shared, as BACnet programs share their port on one host; broadcasts allowed.
  if (!fd.valid() || ::setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The chain of || stops at the first failing call, so errno is still that call's.
    err = fmt::format("listen udp 127.0.0.1:{}: {}", port, std::strerror(errno));
    return std::nullopt;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace
}  // namespace korvane::sim::bacnet

int runBACnetSim(int argc, char** argv) {
  using namespace korvane;
  using namespace korvane::sim::bacnet;
  // Looked for ahead of the parsing, so that help is printed even beside a bad option.
  for (int i = 1; i < argc; i++) {
    if (std::string_view(argv[i]) == "-h" || std::string_view(argv[i]) == "--help") {
      std::fwrite(usageText.data(), 1, usageText.size(), stdout);
      return 0;
    }
  }
  Config cfg;
  if (auto err = parseArgs(argc, argv, cfg); !err.empty()) return usageError(err);
  Device device;
  if (!cfg.file.empty()) {
    if (auto err = device.load(cfg.file); !err.empty()) return fatal(err);
  }
  // After the file is loaded, so the command line wins over its device line. The generated objects
  // are added last, behind those of the file.
  if (cfg.device) device.instance = *cfg.device;
  if (cfg.maxAPDU) device.maxAPDU = *cfg.maxAPDU;
  device.readPropertyMultiple = !cfg.noRPM;
  device.addGenerated(cfg.objects);

  std::string err;
  uint16_t port = cfg.port;
  auto sock = listen(port, err);
  if (!sock) return fatal(err);
  // From here on cfg.port is the real port, which --iam-broadcast needs when --port is 0.
  cfg.port = port;

  auto [ctx, stop] = Context::background().withCancel();
  auto signals = platform::SignalNotifier::install(stop);
  if (!signals) return fatal(signals.error().message());
  // Printed once the socket is bound and the signal handling installed: whoever waits for this
  // line can send a request or a signal right away.
  std::printf("listening udp 127.0.0.1:%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);

  platform::Fd straySock;
  if (cfg.covStray) {
    // 0 gives the strays a free port of their own. Nothing is ever read from this socket.
    uint16_t anyPort = 0;
    auto stray = listen(anyPort, err);
    if (!stray) return fatal(err);
    straySock = std::move(*stray);
  }

  // `cfg` is moved from here, so what is needed of it has to be read above. `device` is copied
  // into Sim, and later writes do not come back to it.
  Sim sim(std::move(cfg), device, std::move(*sock), std::move(straySock));
  sim.serve(ctx);
  return 0;
}
