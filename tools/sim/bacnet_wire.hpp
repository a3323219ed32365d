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

// Property values of several application types.
struct Enumerated {
  uint32_t value = 0;
};
struct ObjectIdentifier {
  uint16_t type = 0;
  uint32_t instance = 0;
};
struct OctetString {
  Bytes octets{};
};
// The unused-bits octet, then the bits, the first one most significant.
struct BitString {
  Bytes octets{};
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

  enum class Kind { WhoIs, ReadProperty, ReadPropertyMultiple, WriteProperty, OtherConfirmed };
  Kind kind = Kind::WhoIs;
  // Who-Is: the device instance range, when given.
  std::optional<uint32_t> low{}, high{};
  // Confirmed requests.
  uint8_t invokeID = 0;
  uint8_t service = 0;
  // ReadProperty and WriteProperty.
  ObjectIdentifier object{};
  uint32_t property = 0;
  std::optional<uint32_t> index{};
  // WriteProperty: the values (one, mostly), and the priority when given.
  std::vector<PropValue> values{};
  std::optional<uint32_t> priority{};
  // ReadPropertyMultiple.
  std::vector<ReadAccess> accesses{};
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

}  // namespace korvane::sim::bacnet
