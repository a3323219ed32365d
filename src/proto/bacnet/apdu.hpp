#pragma once

// BACnet application-layer PDUs: Who-Is and I-Am, the ReadProperty request
// and its Complex-ACK, and the Error, Reject and Abort answers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "proto/bacnet/tags.hpp"

namespace korvane::bacnet {

// PDU types, the high nibble of an APDU's first octet.
enum class PduType : uint8_t {
  ConfirmedRequest = 0x0,
  UnconfirmedRequest = 0x1,
  SimpleAck = 0x2,
  ComplexAck = 0x3,
  SegmentAck = 0x4,
  Error = 0x5,
  Reject = 0x6,
  Abort = 0x7,
};

// The PDU type of a non-empty APDU.
inline PduType pduType(std::span<const uint8_t> apdu) {
  return PduType(apdu[0] >> 4);
}

// Service choices.
inline constexpr uint8_t serviceIAm = 0;
inline constexpr uint8_t serviceWhoIs = 8;
inline constexpr uint8_t serviceReadProperty = 12;
inline constexpr uint8_t serviceWriteProperty = 15;

// A device's Error PDU, carried as an error payload: find it with
// err.as<BACnetError>().
struct BACnetError {
  uint8_t Service = 0;
  uint32_t Class = 0;
  uint32_t Code = 0;

  // "bacnet error: class=property code=unknown-property"
  std::string message() const;
  // An Error with this message that carries this record.
  korvane::Error toError() const;
};

struct IAmInfo {
  ObjectID device;
  uint32_t maxAPDU = 0;
  uint32_t segmentation = 0;
  uint32_t vendorID = 0;
};

struct ReadPropertyAck {
  ObjectID object;
  uint32_t property = 0;
  int64_t arrayIndex = -1;  // -1: no array index in the acknowledgement
  // The encoded value octets between the opening and closing tag [3] (a copy).
  std::vector<uint8_t> raw;
  std::vector<AppValue> values;
};

// A Who-Is for exactly one device instance, for a range, or for every device.
std::vector<uint8_t> encodeWhoIs(uint32_t deviceInstance);
std::vector<uint8_t> encodeWhoIs(uint32_t low, uint32_t high);
std::vector<uint8_t> encodeWhoIsAll();
// The I-Am in `apdu`; nullopt when the APDU is not an I-Am at all.
Result<std::optional<IAmInfo>> decodeIAm(std::span<const uint8_t> apdu);
// The head of a confirmed request: unsegmented, no segmented answer
// accepted, answers of up to 1476 octets, then invoke ID and service.
std::vector<uint8_t> confirmedRequest(uint8_t invokeID, uint8_t service);
// A confirmed ReadProperty request; a negative array index means none.
std::vector<uint8_t> encodeReadProperty(uint8_t invokeID, uint16_t objectType, uint32_t instance,
                                        uint32_t property, int64_t arrayIndex);
Result<ReadPropertyAck> decodeReadPropertyACK(std::span<const uint8_t> apdu);
// A confirmed WriteProperty of `value` (application-tagged octets); a
// negative array index means none, and no priority the device's lowest.
std::vector<uint8_t> encodeWriteProperty(uint8_t invokeID, ObjectID object, uint32_t property,
                                         int64_t arrayIndex, std::span<const uint8_t> value,
                                         std::optional<uint8_t> priority);
// The device's error, or an error saying why the Error PDU is unreadable.
Result<BACnetError> decodeError(std::span<const uint8_t> apdu);
// The reason octet of a Reject or Abort PDU, or 0 when it is missing.
uint8_t rejectReason(std::span<const uint8_t> apdu);

}  // namespace korvane::bacnet
