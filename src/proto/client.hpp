#pragma once

// The client contract every protocol module implements, and the records it
// consumes and produces.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/timestamp.hpp"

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

// A decoded value that is more than a scalar (an M-Bus frame, a BACnet value):
// it knows its JSON form and its "%v" text.
class DecodedObject {
 public:
  virtual ~DecodedObject() = default;
  virtual void writeJSON(json::Writer& w) const = 0;
  virtual std::string text() const = 0;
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
  // Opens the connection or port named by `uri`, the same text the factory got.
  virtual Result<> Open(const Context& ctx, std::string_view uri) = 0;
  // One Value per spec, in order; any failure returns only the error.
  virtual Result<std::vector<Value>> Read(const Context& ctx, std::span<const ReadSpec> specs) = 0;
  // `value` is the text the user wrote after "=".
  virtual Result<> Write(const Context& ctx, const ReadSpec& spec, std::string_view value) = 0;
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
