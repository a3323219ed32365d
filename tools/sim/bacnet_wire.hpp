#pragma once

// The BACnet/IP datagrams of the simulated device, encoded and decoded here
// on their own (not with korvane's codec), so the simulator is an
// independent peer for the client it tests.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace korvane::sim::bacnet {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t typeDevice = 8;

// Property values of several application types.
struct Enumerated {
  uint32_t value = 0;
  bool operator==(const Enumerated&) const = default;
};
struct ObjectIdentifier {
  uint16_t type = 0;
  uint32_t instance = 0;
  bool operator==(const ObjectIdentifier&) const = default;
};
struct OctetString {
  Bytes octets{};
  bool operator==(const OctetString&) const = default;
};
// The unused-bits octet, then the bits, the first one most significant.
struct BitString {
  Bytes octets{};
  bool operator==(const BitString&) const = default;
};
using PropValue = std::variant<std::monostate, bool, uint64_t, int64_t, float, double, std::string,
                               Enumerated, ObjectIdentifier, OctetString, BitString>;

// Appends `v` with its application tag.
void appendValue(Bytes& out, const PropValue& v);

// One object and the properties a ReadPropertyMultiple asks of it.
struct PropertyRef {
  uint32_t property = 0;
  std::optional<uint32_t> index{};
};
struct ReadAccess {
  ObjectIdentifier object{};
  std::vector<PropertyRef> properties{};
};

// What the device understood of a datagram.
struct Request {
  // The NPDU's destination, when it has one: a network (0xFFFF for all)
  // and a MAC there (none for every device on it).
  std::optional<uint16_t> dnet{};
  Bytes dadr{};

  enum class Kind {
    WhoIs,
    ReadProperty,
    ReadPropertyMultiple,
    WriteProperty,
    SubscribeCOV,
    OtherConfirmed
  };
  Kind kind = Kind::WhoIs;
  // Who-Is: the device instance range, when given.
  std::optional<uint32_t> low{}, high{};
  // Confirmed requests.
  uint8_t invokeID = 0;
  uint8_t service = 0;
  // ReadProperty, WriteProperty and SubscribeCOV.
  ObjectIdentifier object{};
  uint32_t property = 0;
  std::optional<uint32_t> index{};
  // WriteProperty: the values (one, mostly), and the priority when given.
  std::vector<PropValue> values{};
  std::optional<uint32_t> priority{};
  // ReadPropertyMultiple.
  std::vector<ReadAccess> accesses{};
  // SubscribeCOV: the subscriber's process, and whether it asks for
  // confirmed notifications and for how many seconds; neither given
  // cancels the subscription.
  uint32_t process = 0;
  std::optional<bool> issueConfirmed{};
  std::optional<uint32_t> lifetime{};
  bool cancels() const { return !issueConfirmed && !lifetime; }
};

// nullopt for datagrams a device ignores (malformed, or services it lacks).
std::optional<Request> parseRequest(std::span<const uint8_t> datagram);

// A device behind this router: its network and MAC there.
struct Source {
  uint16_t net = 0;
  Bytes mac{};
};

// A whole datagram (BVLC Original-Unicast-NPDU) around `apdu`, its NPDU
// without addresses, or with the source of a device behind this router.
Bytes datagram(const Bytes& apdu, const std::optional<Source>& source = std::nullopt);

Bytes iAm(uint32_t device, uint16_t vendorID, uint32_t maxAPDU);
// A ReadPropertyMultiple Complex-ACK: per object, per property either the
// encoded values or the error class and code.
struct PropertyAnswer {
  PropertyRef ref{};
  std::optional<Bytes> values{};
  uint32_t errorClass = 0, errorCode = 0;
};
struct ObjectAnswer {
  ObjectIdentifier object{};
  std::vector<PropertyAnswer> properties{};
};
Bytes readPropertyMultipleAck(uint8_t invokeID, const std::vector<ObjectAnswer>& answers);
// A ReadProperty Complex-ACK echoing the request, with `values` already encoded.
Bytes readPropertyAck(uint8_t invokeID, const Request& req, const Bytes& values);
Bytes errorPDU(uint8_t invokeID, uint8_t service, uint32_t errorClass, uint32_t errorCode);
Bytes rejectPDU(uint8_t invokeID, uint8_t reason);
Bytes simpleAck(uint8_t invokeID, uint8_t service);
Bytes abortPDU(uint8_t invokeID, uint8_t reason);

// An UnconfirmedCOVNotification: the values of `object` that `device`
// reports to a subscriber's `process`, with the seconds its subscription
// has left (0: indefinite).
struct COVNotification {
  uint32_t process = 0;
  uint32_t device = 0;
  ObjectIdentifier object{};
  uint32_t timeRemaining = 0;
  PropValue presentValue{};
  BitString statusFlags{};
};
Bytes covNotification(const COVNotification& n);

}  // namespace korvane::sim::bacnet
