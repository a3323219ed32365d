#pragma once

// The client contract every protocol module implements, and the records it
// consumes and produces.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/timestamp.hpp"
#include "proto/device_uri.hpp"

namespace korvane::proto {

// What a ReadSpec addresses: "coil", "discrete", "holding", "input", "mbus", "bacnet".
using AddrKind = std::string;

// One parsed address. Every field of these records has an initializer, so
// `ReadSpec{.Kind = "coil", .Addr = 3}` needs to name only what it sets.
struct ReadSpec {
  AddrKind Kind{};
  uint16_t Addr = 0;
  uint16_t Count = 0;       // 0: none given, the client applies its default
  std::string Format{};     // as typed (case kept)
  std::string Secondary{};  // normalised M-Bus secondary address
  std::string Object{};     // normalised BACnet object reference

  // {"kind":..,"addr":..} then "count", "format", "secondary", "object" when set.
  void writeJSON(json::Writer& w) const;
  // "%v": {holding 0 0 f32be  }
  std::string text() const;
  bool operator==(const ReadSpec&) const = default;
};

// One data record of a decoded value, as a consumer that picks values out
// of it by their coding sees it (poll's extract rules and profile points):
// the bytes that say what the record holds (data and value information
// fields with their extensions) and its value. The views
// point into the decoded value and live as long as it does.
struct RecordView {
  uint8_t DIF = 0;
  std::span<const uint8_t> DIFE{};
  uint8_t VIF = 0;
  std::span<const uint8_t> VIFE{};
  // None, an integer, a scaled number or a text.
  std::variant<std::monostate, int64_t, double, std::string_view> Value{};
  // Why the value could not be decoded; empty when it could.
  std::string_view Error{};
};

// The data records a decoded value is made of, in order.
class RecordSet {
 public:
  virtual ~RecordSet() = default;
  virtual size_t size() const = 0;
  // Record `i` < size().
  virtual RecordView at(size_t i) const = 0;
};

// A decoded value that is more than a scalar (an M-Bus frame, a BACnet value):
// it knows its JSON form and its "%v" text, and offers its data records
// when it is made of them.
class DecodedObject {
 public:
  virtual ~DecodedObject() = default;
  virtual void writeJSON(json::Writer& w) const = 0;
  virtual std::string text() const = 0;
  // Its records, or nullptr for a value not made of records.
  virtual const RecordSet* records() const { return nullptr; }
  // The number it stands for (an enumeration's value), or nullopt.
  virtual std::optional<double> number() const { return std::nullopt; }
};

// The decoded content of a Value; monostate when nothing was decoded.
using Decoded = std::variant<std::monostate, bool, int64_t, uint64_t, float, double, std::string,
                             std::shared_ptr<const DecodedObject>>;

// JSON form and "%v" text; nothing decoded gives null and "<nil>".
void writeDecoded(json::Writer& w, const Decoded& d);
std::string decodedText(const Decoded& d);
// The number a decoded integer or float stands for; nullopt for booleans,
// texts, objects and nothing.
std::optional<double> decodedFloat(const Decoded& d);

// One read result.
struct Value {
  ReadSpec Spec{};
  std::vector<uint8_t> Bytes{};
  proto::Decoded Decoded{};
  WallTime TS{};
  // Every value of a block read that holds more than one, the first being
  // Decoded; every bit of a coil or discrete read.
  std::vector<proto::Decoded> Values{};
};

// What a client learned about a device that its later batches should know:
// the combined requests the device refused, by a key of the protocol's
// choosing, which are asked address by address from then on. The caller
// keeps it for as long as it reads the device (poll: for the job's life).
struct DeviceMemory {
  std::set<std::string> refused{};
};

// How a batch of addresses is read. The defaults: one attempt each, no
// pause, no deadline but the batch's own.
struct BatchPlan {
  // What one attempt at one address may take; none of its own when zero.
  // A request that carries several addresses gets this for each of them.
  Duration attemptTimeout{};
  // The pause between two requests of the batch; none when not positive.
  Duration pause{};
  // Attempts per address, and the pause before each retry.
  int attempts = 1;
  Duration retryPause{};
  // Sleeps the pauses. A signal does not cut them short, so a device is
  // never asked again sooner than it was promised.
  std::function<void(Duration)> sleep = [](Duration d) { std::this_thread::sleep_for(d); };
  // The URI to open the client with again when a retry finds the
  // connection lost (a gateway that dropped it does not take it up again);
  // without one a lost connection fails the retries.
  const DeviceURI* reopen = nullptr;
  // Told of each failed attempt that is tried again.
  std::function<void(const ReadSpec& spec, const Error& err, int attempt)> onRetry{};
  // Where the client keeps what it learns of the device; without one it
  // learns for this batch alone.
  DeviceMemory* memory = nullptr;
};

// The outcome for one address of a batch.
struct Reading {
  // Its value (own spec, bytes, decoded value, timestamp) or its own error.
  Result<Value> Got = fail(Error("not read"));
  // Attempts made at it, counting its share of a request it had with others;
  // 0 when it was not asked: the batch's context ended first, or `Shared`.
  int Attempts = 0;
  // It failed at once with the error an earlier address of the batch got
  // (a unit that stopped answering): that error was reported already.
  bool Shared = false;
};

// The outcome of one link test.
struct DiagnosticResult {
  bool Success = false;
  korvane::Duration Duration{};
  std::optional<korvane::Error> Error{};
  std::optional<bool> HandshakeOK{};
  std::optional<bool> DataReceived{};
  // "primary_address" (uint8_t), "data_length" (int), "frame_hex" (std::string)
  std::map<std::string, std::any> Details{};
};

class Client {
 public:
  virtual ~Client() = default;
  // Releases what Open acquired.
  virtual Result<> Close() = 0;
  // Opens the connection or port named by `uri`, the value the factory got.
  virtual Result<> Open(const Context& ctx, const DeviceURI& uri) = 0;
  // The same for a URI not parsed yet; fails with the URL parser's error
  // when it is none.
  Result<> Open(const Context& ctx, std::string_view uri);
  // One Value per spec, in order; any failure returns only the error.
  virtual Result<std::vector<Value>> Read(const Context& ctx, std::span<const ReadSpec> specs) = 0;
  // One Reading per spec, in order: each address gets its own value or
  // error, within `ctx` and as `plan` says. A protocol that can ask for
  // several addresses at once does so here; this one asks Read for one
  // address after the other.
  virtual std::vector<Reading> ReadBatch(const Context& ctx, std::span<const ReadSpec> specs,
                                         const BatchPlan& plan);

  // `value` is the text the user wrote after "=".
  virtual Result<> Write(const Context& ctx, const ReadSpec& spec, std::string_view value) = 0;

 protected:
  // What tryAsPlanned made of a request.
  struct Attempted {
    Result<> outcome;
    int attempts = 0;  // 0: the context had ended before the first
  };
  // Makes up to plan.attempts attempts with `once` while `ctx` lasts, each
  // within `timeout` when it is positive. A failure that `retry` allows is
  // told to plan.onRetry (naming `spec`) and paused for, and a lost
  // connection is opened again before the next attempt.
  Attempted tryAsPlanned(const Context& ctx, const BatchPlan& plan, const ReadSpec& spec,
                         Duration timeout, const std::function<Result<>(const Context&)>& once,
                         const std::function<bool(const Error&)>& retry);
  // The error of an address that was not asked because `ctx` had ended.
  static Error notAsked(const Context& ctx);
};

// The optional link test; only the M-Bus client offers it.
class Diagnoser {
 public:
  virtual ~Diagnoser() = default;
  // `params` holds "primary" as uint8_t. The error, when present, is the test's own failure.
  virtual std::pair<DiagnosticResult, std::optional<Error>> Diagnose(
      const Context& ctx, const std::map<std::string, std::any>& params) = 0;
};

}  // namespace korvane::proto
