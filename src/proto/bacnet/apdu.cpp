/*
 * Builds and reads the application-layer octets of BACnet messages; sending and matching them to
 * requests is left to the caller. The encoders start from a fixed head, confirmedRequest or
 * encodeWhoIsAll, and append context tags in the order the service defines. The decoders test the
 * length and PDU type first, then walk the tags with a TagReader that starts after the fixed
 * octets. Each read moves that reader on, so the order of the reads is the order of the fields on
 * the wire.
 */
#include "proto/bacnet/apdu.hpp"

#include "proto/bacnet/tables.hpp"
#include "proto/bacnet/tag_reader.hpp"

namespace korvane::bacnet {

namespace {

// Confirmed requests: no segmentation offered or accepted; octet 1 announces
// unspecified maximum segments and a maximum APDU of 1476 octets.
constexpr uint8_t confirmedNoSegmentation = 0x00;
constexpr uint8_t maxAPDU1476 = 0x05;

// The value list of a ReadProperty-ACK sits between opening and closing tag [3].
constexpr uint8_t tagPropertyValue = 3;

}  // namespace

std::string BACnetError::message() const {
  return fmt::format("bacnet error: class={} code={}", errorClassName(Class), errorCodeName(Code));
}

korvane::Error BACnetError::toError() const {
  return korvane::Error::withPayload(message(), *this);
}

std::vector<uint8_t> encodeWhoIsAll() {
  // The PDU type fills the high nibble, so the octets are 0x10 0x08. encodeWhoIs appends its
  // limits to this head; without them no range narrows the question.
  return {uint8_t(uint8_t(PduType::UnconfirmedRequest) << 4), serviceWhoIs};
}

std::vector<uint8_t> encodeWhoIs(uint32_t low, uint32_t high) {
  std::vector<uint8_t> apdu = encodeWhoIsAll();
  appendContextUint(apdu, 0, low);   // device instance range low limit
  appendContextUint(apdu, 1, high);  // high limit
  return apdu;
}

std::vector<uint8_t> encodeWhoIs(uint32_t deviceInstance) {
  return encodeWhoIs(deviceInstance, deviceInstance);
}

Result<std::optional<IAmInfo>> decodeIAm(std::span<const uint8_t> apdu) {
  // The length is tested first because pduType reads octet 0 unchecked. Other traffic gives
  // nullopt rather than an error, so only a damaged I-Am fails.
  if (apdu.size() < 2 || pduType(apdu) != PduType::UnconfirmedRequest || apdu[1] != serviceIAm) {
    return std::nullopt;
  }
  TagReader reader(apdu, 2);
  AppValue fields[4];
  for (AppValue& field : fields) {
    // The lambda gives TRY a function of its own to return from, so a bad tag and a bad value both
    // reach the wrapf below.
    auto read = [&]() -> Result<AppValue> { return decodeAppValue(TRY(reader.next())); };
    auto value = read();
    if (!value) return fail(wrapf(value.error(), "i-am"));
    field = std::move(*value);
  }
  IAmInfo info;
  if (const ObjectID* id = std::get_if<ObjectID>(&fields[0])) info.device = *id;
  info.maxAPDU = asUint32(fields[1]);
  info.segmentation = asUint32(fields[2]);
  info.vendorID = asUint32(fields[3]);
  if (info.device.Type != objectTypeDevice) {
    return fail(errorf("i-am: object is not a device (type {})", info.device.Type));
  }
  return info;
}

std::vector<uint8_t> confirmedRequest(uint8_t invokeID, uint8_t service) {
  return {confirmedNoSegmentation, maxAPDU1476, invokeID, service};
}

std::vector<uint8_t> encodeReadProperty(uint8_t invokeID, uint16_t objectType, uint32_t instance,
                                        uint32_t property, int64_t arrayIndex) {
  std::vector<uint8_t> apdu = confirmedRequest(invokeID, serviceReadProperty);
  appendContextObjectID(apdu, 0, ObjectID{objectType, instance});
  appendContextUint(apdu, 1, property);
  // A negative index leaves tag 2 out altogether. 0 is a real index and is sent; for a BACnet
  // array it asks for the number of elements.
  if (arrayIndex >= 0) appendContextUint(apdu, 2, static_cast<uint32_t>(arrayIndex));
  return apdu;
}

std::vector<uint8_t> encodeWriteProperty(uint8_t invokeID, ObjectID object, uint32_t property,
                                         int64_t arrayIndex, std::span<const uint8_t> value,
                                         std::optional<uint8_t> priority) {
  std::vector<uint8_t> apdu = confirmedRequest(invokeID, serviceWriteProperty);
  appendContextObjectID(apdu, 0, object);
  appendContextUint(apdu, 1, property);
  if (arrayIndex >= 0) appendContextUint(apdu, 2, static_cast<uint32_t>(arrayIndex));
  // The value is already encoded and goes in unchanged between the tag pair. The priority has tag
  // 4 and must follow the closing tag, or it would read as part of the value.
  apdu.push_back(openingTag(tagPropertyValue));
  apdu.insert(apdu.end(), value.begin(), value.end());
  apdu.push_back(closingTag(tagPropertyValue));
  if (priority) appendContextUint(apdu, 4, *priority);
  return apdu;
}

Result<ReadPropertyAck> decodeReadPropertyACK(std::span<const uint8_t> apdu) {
  // More than two octets are needed because octet 2, the service, is read next. The invoke ID in
  // octet 1 is not compared here.
  if (apdu.size() <= 2 || pduType(apdu) != PduType::ComplexAck) {
    return fail(errorf("readproperty-ack: not a ComplexACK"));
  }
  if (apdu[2] != serviceReadProperty) {
    return fail(errorf("readproperty-ack: unexpected service {}", apdu[2]));
  }
  TagReader reader(apdu, 3);
  ReadPropertyAck ack;

  auto objectTag = reader.next();
  if (!objectTag || !isContextTag(*objectTag, 0) || objectTag->content.size() != 4) {
    return fail(errorf("readproperty-ack: bad object identifier tag"));
  }
  ack.object = decodeObjectID(contentUint(objectTag->content));

  auto propertyTag = reader.next();
  if (!propertyTag || !isContextTag(*propertyTag, 1)) {
    return fail(errorf("readproperty-ack: bad property identifier tag"));
  }
  ack.property = contentUint(propertyTag->content);

  auto tag = reader.next();
  if (!tag) return fail(wrapf(tag.error(), "readproperty-ack"));
  // The array index is optional, so the tag has to be read before its meaning is known. When it is
  // an index, one more read follows, and in both cases tag then holds what should be the opening
  // tag 3. Without an index, arrayIndex stays -1.
  if (isContextTag(*tag, 2) && !tag->opening) {
    ack.arrayIndex = contentUint(tag->content);
    tag = reader.next();
    if (!tag) return fail(wrapf(tag.error(), "readproperty-ack"));
  }
  if (!isContextTag(*tag, tagPropertyValue) || !tag->opening) {
    return fail(errorf("readproperty-ack: missing opening value tag"));
  }

  // Depends on the opening tag having just been consumed: the reader now stands at the first value
  // octet.
  auto values = reader.enclosedValues(tagPropertyValue, ack.raw);
  if (!values) return fail(wrapf(values.error(), "readproperty-ack"));
  ack.values = std::move(*values);
  return ack;
}

Result<BACnetError> decodeError(std::span<const uint8_t> apdu) {
  if (apdu.size() <= 2 || pduType(apdu) != PduType::Error) {
    return fail(errorf("error-pdu: not an Error PDU"));
  }
  TagReader reader(apdu, 3);
  // Some services wrap class and code in an opening tag; step over it.
  auto item = [&]() -> Result<uint32_t> {
    auto tag = TRY(reader.next());
    if (tag.opening || tag.closing) tag = TRY(reader.next());
    return contentUint(tag.content);
  };
  BACnetError err{.Service = apdu[2]};
  for (uint32_t* field : {&err.Class, &err.Code}) {
    auto v = item();
    if (!v) return fail(wrapf(v.error(), "error-pdu"));
    *field = *v;
  }
  return err;
}

uint8_t rejectReason(std::span<const uint8_t> apdu) {
  // A result of 0 can also be a reason octet of 0, so the caller cannot tell the two apart.
  return apdu.size() < 3 ? 0 : apdu[2];
}

}  // namespace korvane::bacnet
