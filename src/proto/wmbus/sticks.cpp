// The USB receivers on a serial port: opened, checked that they answer, set
// to the link mode asked for, then read for the telegrams they hear.

#include <chrono>
#include <deque>

#include "base/ascii.hpp"
#include "platform/serial.hpp"
#include "proto/wmbus/framers.hpp"
#include "proto/wmbus/receiver.hpp"

namespace korvane::wmbus {
namespace {

using namespace std::chrono_literals;

// How long a stick may take to answer a command.
constexpr Duration kAnswerWait = 1s;

std::string_view modeName(LinkMode m) {
  switch (m) {
    case LinkMode::T1:
      return "T1";
    case LinkMode::C1:
      return "C1";
    case LinkMode::C1T1:
      break;
  }
  return "";  // either: the stick does not say which
}

// What tells one stick from the other in messages.
struct Stick {
  std::string_view name;   // "iM871A"
  std::string_view other;  // the stick a silent port may hold instead
  std::string_view otherKey;
  int baud;
};

constexpr Stick kIM871A{"iM871A", "AMB8465", "amb8465", 57600};
constexpr Stick kAMB8465{"AMB8465", "iM871A", "im871a", 9600};

Error noAnswer(const Stick& s, const std::string& path) {
  return errorf("no answer from an {} on {} at {} baud: is it an {}? try receiver={}", s.name, path,
                s.baud, s.other, s.otherKey);
}

Result<platform::SerialPort> openPort(const Stick& s, const std::string& path) {
  auto port = platform::SerialPort::open(path, {.baud = s.baud,
                                                .dataBits = 8,
                                                .parity = platform::Parity::None,
                                                .stopBits = platform::StopBits::One});
  if (!port) return fail(wrapf(port.error(), "{} receiver", s.name));
  port->setReadTimeout(Duration::zero());
  return port;
}

// A receiver on a serial port with the framer of its stick; telegrams that
// arrive while it waits for an answer wait in `pending_`.
template <class Framer, class Message>
class StickReceiver : public Receiver {
 public:
  StickReceiver(platform::SerialPort port, const Stick& stick, LinkMode mode)
      : port_(std::move(port)), stick_(stick), mode_(mode) {}

  Result<std::optional<Heard>> Next(const Context& ctx) override {
    for (;;) {
      if (!pending_.empty()) {
        Heard h = std::move(pending_.front());
        pending_.pop_front();
        return std::optional<Heard>(std::move(h));
      }
      while (auto m = framer_.next()) {
        if (auto h = telegram(*m)) return std::optional<Heard>(std::move(*h));
      }
      TRY(readMore(ctx, std::nullopt));
    }
  }
  size_t Rejected() const override { return framer_.rejected(); }
  bool Finite() const override { return false; }

 protected:
  // The telegram a message carries, if it is one.
  virtual std::optional<Heard> telegram(const Message& m) const = 0;

  // Sends `frame` and waits for the answer `isAnswer` accepts; false when none came in time.
  template <class IsAnswer>
  Result<bool> ask(const Context& ctx, std::span<const uint8_t> frame, IsAnswer isAnswer) {
    TRY(port_.discardInput());
    TRY(port_.writeAll(ctx, frame));
    const TimePoint until = Clock::now() + kAnswerWait;
    for (;;) {
      while (auto m = framer_.next()) {
        if (isAnswer(*m)) return true;
        if (auto h = telegram(*m)) pending_.push_back(std::move(*h));
      }
      if (!TRY(readMore(ctx, until))) return false;
    }
  }

  Heard heard(std::vector<uint8_t> bytes, std::optional<int> rssi) const {
    return Heard{.Bytes = std::move(bytes),
                 .Mode = std::string(modeName(mode_)),
                 .RSSI = rssi,
                 .At = std::chrono::system_clock::now()};
  }

  const Stick& stick() const { return stick_; }
  const std::string& path() const { return port_.path(); }

 private:
  // Reads what the port has; false when `until` passed first.
  Result<bool> readMore(const Context& ctx, std::optional<TimePoint> until) {
    uint8_t buf[1024];
    const Duration wait = until ? std::max(Duration(1ms), *until - Clock::now()) : Duration::zero();
    if (until && Clock::now() >= *until) return false;
    const size_t n = until ? TRY(port_.read(ctx, buf, wait)) : TRY(port_.read(ctx, buf));
    if (n == 0) return !until.has_value();
    framer_.feed(std::span<const uint8_t>(buf, n));
    return true;
  }

  platform::SerialPort port_;
  const Stick& stick_;
  LinkMode mode_;
  Framer framer_;
  std::deque<Heard> pending_;
};

// Accepts the iM871A's answer `id` on its device endpoint.
auto isDevice(uint8_t id) {
  return [id](const HCIMessage& m) { return m.Endpoint == kIM871AEndpointDevice && m.ID == id; };
}

class IM871AReceiver : public StickReceiver<IM871AFramer, HCIMessage> {
 public:
  using StickReceiver::StickReceiver;

  Result<> start(const Context& ctx, LinkMode mode) {
    const auto ping = im871aFrame(kIM871AEndpointDevice, kIM871APingRequest, {});
    if (!TRY(ask(ctx, ping, isDevice(kIM871APingResponse)))) return fail(noAnswer(stick(), path()));
    // Set configuration: not saved, the link mode present, the link mode.
    const uint8_t code = mode == LinkMode::T1 ? 0x03 : mode == LinkMode::C1 ? 0x07 : 0x0A;
    const std::array<uint8_t, 3> config = {0x00, 0x02, code};
    const auto set = im871aFrame(kIM871AEndpointDevice, kIM871ASetConfigRequest, config);
    if (!TRY(ask(ctx, set, isDevice(kIM871ASetConfigResponse)))) {
      return fail(errorf("the iM871A on {} did not confirm link mode {}", path(), modeName(mode)));
    }
    return {};
  }

 private:
  std::optional<Heard> telegram(const HCIMessage& m) const override {
    if (m.Endpoint != kIM871AEndpointRadio || m.ID != kIM871ATelegram || m.Payload.empty()) {
      return std::nullopt;
    }
    // The stick hands over the telegram from its C field on: L goes in front.
    std::vector<uint8_t> bytes;
    bytes.reserve(m.Payload.size() + 1);
    bytes.push_back(static_cast<uint8_t>(m.Payload.size()));
    bytes.insert(bytes.end(), m.Payload.begin(), m.Payload.end());
    std::optional<int> rssi;
    if (m.RSSI) rssi = static_cast<int8_t>(*m.RSSI);
    return heard(std::move(bytes), rssi);
  }
};

class AMB8465Receiver : public StickReceiver<AMBFramer, AMBMessage> {
 public:
  using StickReceiver::StickReceiver;

  Result<> start(const Context& ctx, LinkMode mode) {
    const uint8_t code = mode == LinkMode::T1 ? 0x08 : mode == LinkMode::C1 ? 0x0E : 0x09;
    const std::array<uint8_t, 1> payload = {code};
    const auto set = ambFrame(kAMBSetMode, payload);
    const auto answered = TRY(ask(
        ctx, set, [](const AMBMessage& m) { return m.Command == (kAMBSetMode | kAMBResponse); }));
    if (!answered) return fail(noAnswer(stick(), path()));
    return {};
  }

 private:
  std::optional<Heard> telegram(const AMBMessage& m) const override {
    if (!m.Command) {
      std::optional<int> rssi;
      if (m.RSSI) rssi = ambRSSI(*m.RSSI);
      return heard(m.Payload, rssi);
    }
    // In command mode a telegram comes as a data indication, its RSSI last.
    if (*m.Command != kAMBTelegram || m.Payload.size() < 2) return std::nullopt;
    std::vector<uint8_t> bytes(m.Payload.begin(), m.Payload.end() - 1);
    return heard(std::move(bytes), ambRSSI(m.Payload.back()));
  }
};

template <class Stickish>
Result<std::unique_ptr<Receiver>> openStick(const Context& ctx, const Stick& s,
                                            const std::string& path, LinkMode mode) {
  auto port = TRY(openPort(s, path));
  auto r = std::make_unique<Stickish>(std::move(port), s, mode);
  TRY(r->start(ctx, mode));
  return std::unique_ptr<Receiver>(std::move(r));
}

}  // namespace

Result<LinkMode> parseLinkMode(std::string_view text) {
  const std::string m = asciiLower(text);
  if (m == "t1") return LinkMode::T1;
  if (m == "c1") return LinkMode::C1;
  if (m == "c1,t1" || m == "t1,c1") return LinkMode::C1T1;
  return fail(errorf("invalid mode \"{}\" (must be t1, c1 or c1,t1)", text));
}

Result<std::unique_ptr<Receiver>> OpenReceiver(const Context& ctx, const proto::DeviceURI& uri) {
  if (uri.Scheme() == "wmbus+file") return OpenTextReceiver(uri.Path());
  const LinkMode mode = TRY(parseLinkMode(uri.Param("mode").value_or("c1,t1")));
  const std::string receiver = asciiLower(uri.Param("receiver").value_or("im871a"));
  if (receiver == "im871a") return openStick<IM871AReceiver>(ctx, kIM871A, uri.Path(), mode);
  if (receiver == "amb8465") return openStick<AMB8465Receiver>(ctx, kAMB8465, uri.Path(), mode);
  return fail(errorf("invalid receiver \"{}\" (must be im871a or amb8465)", receiver));
}

}  // namespace korvane::wmbus
