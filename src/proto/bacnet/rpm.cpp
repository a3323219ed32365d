/*
 * Builds the request that reads many properties at once, estimates how long its answer will be,
 * and decodes that answer. The decoder follows the nesting of the acknowledgement: objects, in
 * each a list of properties, in each a value or an error. All levels share one TagReader, so each
 * helper has to leave it just behind what it has read. A property the device could not read is an
 * ordinary result with its error set, whereas a malformed tag fails the whole decode.
 */
#include "proto/bacnet/rpm.hpp"

#include "proto/bacnet/tag_reader.hpp"
#include "proto/objectref.hpp"

namespace korvane::bacnet {

namespace {

// Context tags of the request and the acknowledgement.
constexpr uint8_t tagObject = 0, tagProperties = 1;                           // both
// These reuse the numbers of tagObject and tagProperties. Only the nesting tells them apart:
// inside the opening and closing tags [1], a 0 is a property and no longer an object.
constexpr uint8_t tagRequestProperty = 0, tagRequestIndex = 1;                // request
constexpr uint8_t tagProperty = 2, tagIndex = 3, tagValue = 4, tagError = 5;  // ack

Error malformed(std::string_view what) {
  return errorf("readpropertymultiple-ack: {}", what);
}

// The next tag, or "readpropertymultiple-ack: <parse error>".
Result<TagInfo> nextTag(TagReader& reader) {
  auto tag = reader.next();
  if (!tag) return fail(wrapf(tag.error(), "readpropertymultiple-ack"));
  return tag;
}

// Error class and code, then the closing tag [5].
Result<BACnetError> readError(TagReader& reader) {
  BACnetError err{.Service = serviceReadPropertyMultiple};
  for (uint32_t* field : {&err.Class, &err.Code}) {
    const TagInfo tag = TRY(nextTag(reader));
    // Both must be application tags; number 9 is Enumerated.
    if (tag.context || tag.opening || tag.closing || tag.number != 9) {
      return fail(malformed("error class and code must be enumerated"));
    }
    *field = contentUint(tag.content);
  }
  const TagInfo close = TRY(nextTag(reader));
  if (!isContextTag(close, tagError) || !close.closing) {
    return fail(malformed("missing closing error tag"));
  }
  return err;
}

// One property result; the tag of its property identifier was just read.
Result<PropertyResult> readResult(TagReader& reader, const TagInfo& propertyTag) {
  PropertyResult result{.ref = {.property = contentUint(propertyTag.content)}};
  TagInfo tag = TRY(nextTag(reader));
  // The index is optional; without it arrayIndex stays -1 and the tag already read must open the
  // value or the error.
  if (isContextPrimitive(tag, tagIndex)) {
    result.ref.arrayIndex = contentUint(tag.content);
    tag = TRY(nextTag(reader));
  }
  if (isContextTag(tag, tagValue) && tag.opening) {
    auto values = reader.enclosedValues(tagValue, result.raw);
    if (!values) return fail(wrapf(values.error(), "readpropertymultiple-ack"));
    result.values = std::move(*values);
  } else if (isContextTag(tag, tagError) && tag.opening) {
    result.error = TRY(readError(reader));
  } else {
    return fail(malformed("missing property value or error"));
  }
  return result;
}

// Octets around the content: an object takes 5 for its tagged identifier and 2 for the opening and
// closing list tags.
constexpr size_t objectFrame = 7, propertyFrame = 9;

size_t valueBudget(const PropertyRef& p) {
  const bool whole = p.arrayIndex < 0;
  switch (p.property) {
    case propObjectName:
    case propDescription:
      return 40;
    case propUnits:
      return 5;
    case propObjectList:
      // An object identifier takes a tag octet and 4 of content, so 600 leaves room for 120 of
      // them.
      return whole ? 600 : 5;
    case propPriorityArray:
      return whole ? 16 * 10 : 10;
    default:
      return 10;  // a Double, the longest scalar
  }
}

}  // namespace

// Present-value and units of one object come to 7 + (9 + 10) + (9 + 5) = 40. The sum leaves out
// ackHeaderSize, which belongs to the whole message and not to each object.
size_t ackSizeOf(const ReadAccessSpec& spec) {
  size_t n = objectFrame;
  for (const PropertyRef& p : spec.properties) n += propertyFrame + valueBudget(p);
  return n;
}

std::vector<uint8_t> encodeReadPropertyMultiple(uint8_t invokeID,
                                                std::span<const ReadAccessSpec> specs) {
  std::vector<uint8_t> apdu = confirmedRequest(invokeID, serviceReadPropertyMultiple);
  for (const ReadAccessSpec& spec : specs) {
    appendContextObjectID(apdu, tagObject, spec.object);
    apdu.push_back(openingTag(tagProperties));
    for (const PropertyRef& p : spec.properties) {
      appendContextUint(apdu, tagRequestProperty, p.property);
      // Index 0 has to be sent, since it asks for the length of the array; only a negative index
      // means none.
      if (p.arrayIndex >= 0) {
        appendContextUint(apdu, tagRequestIndex, static_cast<uint32_t>(p.arrayIndex));
      }
    }
    apdu.push_back(closingTag(tagProperties));
  }
  return apdu;
}

Result<std::vector<ReadAccessResult>> decodeReadPropertyMultipleACK(std::span<const uint8_t> apdu) {
  // The size check comes first because octets 0 and 2 are read below.
  if (apdu.size() <= 2 || pduType(apdu) != PduType::ComplexAck) {
    return fail(malformed("not a ComplexACK"));
  }
  // Bit 0x08 marks one segment of a longer answer, which could not be decoded alone.
  if (apdu[0] & 0x08) return fail(malformed("segmented acknowledgement"));
  if (apdu[2] != serviceReadPropertyMultiple) {
    return fail(errorf("readpropertymultiple-ack: unexpected service {}", apdu[2]));
  }
  // Starts behind PDU type, invoke ID and service. The invoke ID is not compared here, and an
  // answer with nothing after these three octets gives an empty list.
  TagReader reader(apdu, 3);
  std::vector<ReadAccessResult> results;
  while (!reader.done()) {
    const TagInfo object = TRY(nextTag(reader));
    if (!isContextPrimitive(object, tagObject) || object.content.size() != 4) {
      return fail(malformed("bad object identifier tag"));
    }
    ReadAccessResult result{.object = decodeObjectID(contentUint(object.content))};
    const TagInfo open = TRY(nextTag(reader));
    if (!isContextTag(open, tagProperties) || !open.opening) {
      return fail(malformed("missing list of results"));
    }
    // Only the closing tag [1] or an error ends the list, so an object without any properties is
    // accepted.
    for (;;) {
      const TagInfo tag = TRY(nextTag(reader));
      if (isContextTag(tag, tagProperties) && tag.closing) break;
      if (!isContextPrimitive(tag, tagProperty)) {
        return fail(malformed("bad property identifier tag"));
      }
      result.properties.push_back(TRY(readResult(reader, tag)));
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace korvane::bacnet
