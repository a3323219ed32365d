#pragma once

// The simulated BACnet device: its objects and what reading a property of
// one of them answers. Objects come from options or from a file of lines
//
//   device 1234 name="AHU 1" vendor="Korvane Labs" model="SIM-1"
//   av 1 name="Room Temp" pv=real:21.5 units=62
//   bi 2 name="Pump" pv=enum:1
//   type19 4 name="Mode" pv=unsigned:2 description="operating mode"
//
// with present values null, bool:B, unsigned:N, signed:N, real:F,
// double:F, string:TEXT, enum:N, object:av53 or octets:HEX.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/bacnet_wire.hpp"

namespace korvane::sim::bacnet {

struct SimObject {
  ObjectIdentifier id{};
  std::string name{};
  // Of a commandable object (outputs, values): the relinquish default,
  // which the priority array overrides.
  std::optional<PropValue> presentValue{};
  std::optional<uint32_t> units{};
  std::optional<std::string> description{};
  bool outOfService = false;
  // Commands by priority, 1 (index 0) the highest.
  std::array<std::optional<PropValue>, 16> priorities{};

  // Outputs and values take commands at a priority; inputs do not.
  bool commandable() const;
  // The command of the highest priority, else the relinquish default.
  std::optional<PropValue> effectiveValue() const;
  // in-alarm, fault, overridden, out-of-service: only the last ever set.
  BitString statusFlags() const;
};

// What a change-of-value notification of an object reports.
struct COVValues {
  PropValue presentValue{};
  BitString statusFlags{};
  bool operator==(const COVValues&) const = default;
};

// A BACnet Error reply: error class and code.
struct ReadError {
  uint32_t errorClass = 0;
  uint32_t errorCode = 0;
};
// The property's encoded application values, or the device's error.
using ReadResult = std::variant<Bytes, ReadError>;

class Device {
 public:
  uint32_t instance = 1;
  std::string name = "korvane-sim";
  std::string vendor = "korvane";
  std::string model = "korvane-sim bacnet";
  uint16_t vendorID = 999;
  // The longest APDU it takes and sends; it does not segment.
  uint32_t maxAPDU = 1476;
  // Whether it offers ReadPropertyMultiple (protocol-services-supported says so).
  bool readPropertyMultiple = true;
  // In object-list order after the device object, which always comes first.
  std::vector<SimObject> objects;

  ReadResult read(ObjectIdentifier id, uint32_t property, std::optional<uint32_t> index) const;
  // A WriteProperty; the device's error, or nullopt once written.
  std::optional<ReadError> write(ObjectIdentifier id, uint32_t property,
                                 std::optional<uint32_t> index,
                                 const std::vector<PropValue>& values,
                                 std::optional<uint32_t> priority);

  // The error a SubscribeCOV to `id` gets; nullopt for an input, output or
  // value with a present value, which may be subscribed to.
  std::optional<ReadError> subscribable(ObjectIdentifier id) const;
  // What a notification of `id` reports; nullopt for an object without a present value.
  std::optional<COVValues> covValues(ObjectIdentifier id) const;
  // Raises the relinquish default of every analog object holding a REAL by
  // `step`; the objects whose effective present value changed by it.
  std::vector<ObjectIdentifier> drift(float step);

  // Adds av1..avN named "Object N", present value N + 0.5 and units °C.
  void addGenerated(uint32_t count);
  // Loads a file of lines as above ("#" starts a comment); an error text, empty on success.
  std::string load(const std::string& path);

 private:
  ReadResult readDevice(uint32_t property, std::optional<uint32_t> index) const;
  const SimObject* find(ObjectIdentifier id) const;
  SimObject* find(ObjectIdentifier id);
  std::string loadLine(std::string_view line);
};

// "ai".."bv", "dev" or "device", "typeN" or a plain number.
std::optional<uint16_t> parseObjectType(std::string_view text);
// A property by name (pv, name, units, description, object-list, vendor-name,
// model-name) or number.
std::optional<uint32_t> parseProperty(std::string_view text);
// "av53", or "type19:4" style for types without a short code.
std::string objectText(ObjectIdentifier id);

}  // namespace korvane::sim::bacnet
