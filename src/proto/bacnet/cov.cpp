/*
 * Encodes SubscribeCOV requests and decodes the unconfirmed notifications that follow. Decoding is
 * one forward pass of a TagReader over the APDU: the fixed fields come first, in tag order, then
 * the list of property values. Each helper takes its own tags off the reader and leaves it at the
 * next element, so the order of the calls is the order on the wire.
 */
#include "proto/bacnet/cov.hpp"

#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/tag_reader.hpp"

namespace korvane::bacnet {

namespace {

// Context tags of the request.
constexpr uint8_t tagSubscriber = 0, tagMonitored = 1, tagConfirmed = 2, tagLifetime = 3;
// Of the notification, and of each property value in its list.
constexpr uint8_t tagProcess = 0, tagDevice = 1, tagObject = 2, tagRemaining = 3, tagValues = 4;
constexpr uint8_t tagProperty = 0, tagIndex = 1, tagValue = 2, tagPriority = 3;

Error malformed(std::string_view what) {
  return errorf("cov-notification: {}", what);
}

Result<TagInfo> nextTag(TagReader& reader) {
  auto tag = reader.next();
  if (!tag) return fail(wrapf(tag.error(), "cov-notification"));
  return tag;
}

// A context-tagged primitive `number` holding an unsigned of 1-4 octets.
Result<uint32_t> readUnsigned(TagReader& reader, uint8_t number, std::string_view what) {
  const TagInfo tag = TRY(nextTag(reader));
  // At most four octets are let through, so the number fits the 32-bit result; an empty one is
  // malformed and not zero.
  if (!isContextPrimitive(tag, number) || tag.content.empty() || tag.content.size() > 4) {
    return fail(malformed(fmt::format("bad {} tag", what)));
  }
  return contentUint(tag.content);
}

Result<ObjectID> readObject(TagReader& reader, uint8_t number, std::string_view what) {
  const TagInfo tag = TRY(nextTag(reader));
  // An object identifier is always four octets, the type in the upper 10 bits and the instance in
  // the lower 22: 0x020004D2 is type 8 (device), instance 1234.
  if (!isContextPrimitive(tag, number) || tag.content.size() != 4) {
    return fail(malformed(fmt::format("bad {} tag", what)));
  }
  return decodeObjectID(contentUint(tag.content));
}

// One BACnetPropertyValue; the tag of its property identifier was just read.
Result<COVValue> readValue(TagReader& reader, const TagInfo& propertyTag) {
  // The caller has checked the tag's number but not its length.
  if (propertyTag.content.empty() || propertyTag.content.size() > 4) {
    return fail(malformed("bad property identifier tag"));
  }
  COVValue v{.ref = {.property = contentUint(propertyTag.content)}};
  TagInfo tag = TRY(nextTag(reader));
  // The index is optional. When it is there, one more tag must be read to reach the value;
  // otherwise the tag in hand is already the value's opening tag.
  if (isContextPrimitive(tag, tagIndex)) {
    v.ref.arrayIndex = contentUint(tag.content);
    tag = TRY(nextTag(reader));
  }
  if (!isContextTag(tag, tagValue) || !tag.opening) {
    return fail(malformed("missing property value"));
  }
  // Has to take the closing tag as well, because the caller goes on with whatever follows the
  // value.
  auto values = reader.enclosedValues(tagValue, v.raw);
  if (!values) return fail(wrapf(values.error(), "cov-notification"));
  v.values = std::move(*values);
  return v;
}

}  // namespace

std::vector<uint8_t> encodeSubscribeCOV(uint8_t invokeID, uint32_t processID, ObjectID object,
                                        std::optional<uint32_t> lifetimeSeconds) {
  std::vector<uint8_t> apdu = confirmedRequest(invokeID, serviceSubscribeCOV);
  appendContextUint(apdu, tagSubscriber, processID);
  appendContextObjectID(apdu, tagMonitored, object);
  // Leaving out both fields is what makes the request a cancellation. A lifetime of 0 is still
  // written, so it stays distinct from nullopt.
  if (lifetimeSeconds) {
    // A context-tagged Boolean carries its value in one content octet: unconfirmed.
    apdu.push_back(tagHeader(tagConfirmed, 1));
    apdu.push_back(0);
    appendContextUint(apdu, tagLifetime, *lifetimeSeconds);
  }
  return apdu;
}

Result<std::optional<COVNotification>> decodeCOVNotification(std::span<const uint8_t> apdu) {
  // Another service gives nullopt and a broken notification gives an error; Client::hear ignores
  // the first and counts the second as dropped.
  if (apdu.size() < 2 || pduType(apdu) != PduType::UnconfirmedRequest ||
      apdu[1] != serviceUnconfirmedCOVNotification) {
    return std::nullopt;
  }
  TagReader reader(apdu, 2);
  COVNotification n;
  n.processID = TRY(readUnsigned(reader, tagProcess, "subscriber process identifier"));
  n.device = TRY(readObject(reader, tagDevice, "initiating device identifier"));
  n.object = TRY(readObject(reader, tagObject, "monitored object identifier"));
  n.timeRemaining = TRY(readUnsigned(reader, tagRemaining, "time remaining"));
  const TagInfo open = TRY(nextTag(reader));
  if (!isContextTag(open, tagValues) || !open.opening) {
    return fail(malformed("missing list of values"));
  }
  // One property value per pass until list tag 4 closes. A list that closes at once is accepted
  // and leaves `values` empty.
  for (;;) {
    const TagInfo tag = TRY(nextTag(reader));
    if (isContextTag(tag, tagValues) && tag.closing) break;
    if (!isContextPrimitive(tag, tagProperty))
      return fail(malformed("bad property identifier tag"));
    n.values.push_back(TRY(readValue(reader, tag)));
    // The priority of a commanded value, which a reading does not need.
    if (auto priority = reader.peek(); priority && isContextPrimitive(*priority, tagPriority)) {
      TRY(nextTag(reader));
    }
  }
  // Octets left over mean the structure was misread or damaged, so the whole notification is
  // refused.
  if (!reader.done()) return fail(malformed("octets after the list of values"));
  if (n.device.Type != objectTypeDevice) {
    return fail(
        malformed(fmt::format("initiating object is not a device (type {})", n.device.Type)));
  }
  return n;
}

}  // namespace korvane::bacnet
