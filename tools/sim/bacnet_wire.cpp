/*
 * Translates between raw BACnet/IP datagrams and the simulator's request and reply types. Incoming
 * bytes enter through parseRequest, which strips the link and network headers, reads the PDU type
 * and service number, and passes the rest to one parser per service. These parsers walk a
 * shrinking span with readTag, so the order of calls is the order of fields on the wire. Outgoing
 * replies are built as bare APDUs from the append helpers, and datagram wraps one in its headers
 * afterwards. Nothing is kept between calls; the invoke ID taken from a request has to be handed
 * back to the reply builders.
 */
#include "sim/bacnet_wire.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace korvane::sim::bacnet {

namespace {

// Confirmed and unconfirmed services are numbered separately in BACnet, so one of these numbers
// has meaning only together with the PDU type in the APDU's first octet.
constexpr uint8_t serviceIAm = 0;
constexpr uint8_t serviceUnconfirmedCOVNotification = 2;
constexpr uint8_t serviceSubscribeCOV = 5;
constexpr uint8_t serviceWhoIs = 8;
constexpr uint8_t serviceReadProperty = 12;
constexpr uint8_t serviceReadPropertyMultiple = 14;
constexpr uint8_t serviceWriteProperty = 15;

// Application tag numbers.
enum AppTag : uint8_t {
  // Application tag numbers go in the upper four bits of a tag header, with the context bit 0x08
  // clear.
  tagNull = 0,
  tagBoolean = 1,
  tagUnsigned = 2,
  tagSigned = 3,
  tagReal = 4,
  tagDouble = 5,
  tagOctets = 6,
  tagString = 7,
  tagBitString = 8,
  tagEnumerated = 9,
  tagObjectID = 12,
};

// Appends the low n octets of v, most significant first. The loop tests before it decrements
// because i is unsigned and could never drop below zero. n must not exceed 8, or the shift would
// reach the width of v.
void appendBigEndian(Bytes& out, uint64_t v, size_t n) {
  for (size_t i = n; i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A tag header with its length, extended as the standard says past 4 octets.
void appendTag(Bytes& out, uint8_t number, bool context, size_t length) {
  // The header octet holds the tag number in its upper four bits, the context bit, and a three-bit
  // length. Context tag 2 with one octet of content becomes 0x29. A length field of 5 means that
  // the real length follows in the next octet, and 254 there means that it follows in two more, so
  // application tag 7 with 300 octets becomes 75 FE 01 2C.
  const uint8_t cls = context ? 0x08 : 0x00;
  if (length <= 4) {
    out.push_back(static_cast<uint8_t>(number << 4 | cls | length));
  } else {
    out.push_back(static_cast<uint8_t>(number << 4 | cls | 5));
    if (length < 254) {
      out.push_back(static_cast<uint8_t>(length));
    } else {
      out.push_back(254);
      appendBigEndian(out, length, 2);
    }
  }
}

// Finds the fewest octets that hold v: 255 takes one, 300 takes two, and zero still takes one. The
// n < 8 test also keeps the shift below 64, where it would be undefined.
size_t unsignedLength(uint64_t v) {
  size_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) n++;
  return n;
}

void appendUnsigned(Bytes& out, uint8_t tag, bool context, uint64_t v) {
  const size_t n = unsignedLength(v);
  appendTag(out, tag, context, n);
  appendBigEndian(out, v, n);
}

// Finds the fewest octets whose two's complement range contains v. 127 and -128 fit in one, while
// 128 needs two, since a lone 0x80 would read back as -128. Eight is the fallback and needs no
// range test.
size_t signedLength(int64_t v) {
  size_t n = 1;
  while (n < 8) {
    const int64_t lo = -(int64_t{1} << (8 * n - 1));
    const int64_t hi = (int64_t{1} << (8 * n - 1)) - 1;
    if (v >= lo && v <= hi) break;
    n++;
  }
  return n;
}

constexpr uint32_t propPresentValue = 85;
constexpr uint32_t propStatusFlags = 111;

// Packs the type above a 22-bit instance: type 8 with instance 1234 gives 0x020004D2. The mask
// stops an oversized instance from spilling into the type bits.
uint32_t objectIDWire(ObjectIdentifier id) {
  return static_cast<uint32_t>(id.type) << 22 | (id.instance & 0x3FFFFF);
}

// Reverses objectIDWire: the top ten bits are the type and the low 22 the instance.
ObjectIdentifier objectOfWire(uint32_t id) {
  return {static_cast<uint16_t>(id >> 22), id & 0x3FFFFF};
}

// An object identifier under context tag `number`.
void appendContextObject(Bytes& out, uint8_t number, ObjectIdentifier id) {
  appendTag(out, number, true, 4);
  appendBigEndian(out, objectIDWire(id), 4);
}

// Reads one tag header and its content; nullopt when it does not fit.
struct Tag {
  uint8_t number = 0;
  bool context = false;
  // A view into the received datagram, not a copy, so it is valid only while that buffer lives.
  std::span<const uint8_t> content{};
};
// Moves `in` past the tag only on success; on failure it stays where it was. parseSubscribeCOV
// relies on this to tell a tag that is absent from one that is malformed.
std::optional<Tag> readTag(std::span<const uint8_t>& in) {
  if (in.empty()) return std::nullopt;
  const uint8_t b = in[0];
  size_t at = 1;
  Tag t{.number = static_cast<uint8_t>(b >> 4), .context = (b & 0x08) != 0};
  size_t length = b & 0x07;
  if (length >= 6) return std::nullopt;  // opening and closing tags do not occur here
  if (length == 5) {
    if (in.size() < 2) return std::nullopt;
    length = in[1];
    at = 2;
  }
  // Checked before subspan, whose behaviour is undefined if the range runs past the end. The
  // header octets in `at` count towards the size needed.
  if (in.size() < at + length) return std::nullopt;
  t.content = in.subspan(at, length);
  in = in.subspan(at + length);
  return t;
}

// Folds the octets big-endian, so 01 2C gives 300. Empty content gives 0, and beyond four octets
// only the last four remain, so callers that need an exact width check the size themselves.
uint32_t contentValue(std::span<const uint8_t> content) {
  uint32_t v = 0;
  for (uint8_t b : content) v = v << 8 | b;
  return v;
}

std::optional<Request> parseWhoIs(std::span<const uint8_t> data) {
  Request req{.kind = Request::Kind::WhoIs};
  // A Who-Is without parameters is valid and carries no device range, so low and high are left
  // untouched.
  if (data.empty()) return req;
  const auto low = readTag(data);
  const auto high = readTag(data);
  // The limits come as a pair, [0] low then [1] high; one without the other is refused.
  if (!low || !high || !low->context || low->number != 0 || !high->context || high->number != 1) {
    return std::nullopt;
  }
  req.low = contentValue(low->content);
  req.high = contentValue(high->content);
  return req;
}

// The object [0] and property [1] that ReadProperty and WriteProperty
// begin with, into `req`; false when they are not there.
bool parseObjectProperty(Request& req, std::span<const uint8_t>& data) {
  const auto object = readTag(data);
  const auto property = readTag(data);
  if (!object || !object->context || object->number != 0 || object->content.size() != 4 ||
      !property || !property->context || property->number != 1) {
    return false;
  }
  req.object = objectOfWire(contentValue(object->content));
  req.property = contentValue(property->content);
  return true;
}

// Takes the request by value, as the other confirmed-service parsers do, so a failure halfway
// through leaves the caller's copy unchanged.
std::optional<Request> parseReadProperty(Request req, std::span<const uint8_t> data) {
  if (!parseObjectProperty(req, data)) return std::nullopt;
  req.kind = Request::Kind::ReadProperty;
  if (!data.empty()) {
    const auto index = readTag(data);
    if (!index || !index->context || index->number != 2) return std::nullopt;
    req.index = contentValue(index->content);
  }
  return req;
}

// The list of ReadAccessSpecifications: object [0], then [1] opening, the
// properties ([0] identifier, optional [1] index), [1] closing.
std::optional<Request> parseReadPropertyMultiple(Request req, std::span<const uint8_t> data) {
  req.kind = Request::Kind::ReadPropertyMultiple;
  while (!data.empty()) {
    const auto object = readTag(data);
    // An object identifier is always four octets. The emptiness test must come before data[0],
    // which has to be the opening tag [1], 0x1E.
    if (!object || !object->context || object->number != 0 || object->content.size() != 4 ||
        data.empty() || data[0] != 0x1E) {
      return std::nullopt;
    }
    data = data.subspan(1);
    ReadAccess access{.object = objectOfWire(contentValue(object->content))};
    while (!data.empty() && data[0] != 0x1F) {
      const auto property = readTag(data);
      if (!property || !property->context || property->number != 0) return std::nullopt;
      PropertyRef ref{.property = contentValue(property->content)};
      // Context tag 1 after a property is its array index, whereas tag 0 starts the next property.
      // The octets 09 55 19 03 thus read as property 85 with index 3.
      if (!data.empty() && data[0] != 0x1F && (data[0] >> 4) == 1 && (data[0] & 0x08) != 0) {
        const auto index = readTag(data);
        if (!index) return std::nullopt;
        ref.index = contentValue(index->content);
      }
      access.properties.push_back(ref);
    }
    // The inner loop stops either at the closing tag or at the end of the data. Empty data here
    // means the list was never closed.
    if (data.empty()) return std::nullopt;
    data = data.subspan(1);
    req.accesses.push_back(std::move(access));
  }
  if (req.accesses.empty()) return std::nullopt;
  return req;
}

// One application-tagged value of a WriteProperty; nullopt for a kind this
// device does not take.
std::optional<PropValue> readAppValue(std::span<const uint8_t>& in) {
  // Context tags are refused because the type of an application value is known only from its
  // application tag number.
  if (in.empty() || (in[0] & 0x08) != 0) return std::nullopt;
  const uint8_t number = in[0] >> 4;
  // Handled before readTag, which would take a true value's length field of 1 as one octet of
  // content and swallow the octet after it.
  if (number == tagBoolean) {  // the value sits in the length field
    const bool v = (in[0] & 0x07) == 1;
    in = in.subspan(1);
    return PropValue{v};
  }
  const auto tag = readTag(in);
  if (!tag) return std::nullopt;
  const auto c = tag->content;
  uint64_t u = 0;
  for (uint8_t b : c) u = u << 8 | b;
  switch (number) {
    case tagNull:
      return PropValue{};
    case tagUnsigned:
      return PropValue{u};
    case tagEnumerated:
      return PropValue{Enumerated{static_cast<uint32_t>(u)}};
    case tagSigned: {
      // Sign-extends by moving the content's top bit up to bit 63 and shifting back
      // arithmetically. One octet 0xFF gives a shift of 56 and the result -1. Empty content would
      // need a shift of 64, so the next line answers 0 for it without shifting.
      const size_t shift = 64 - 8 * std::min<size_t>(c.size(), 8);
      return PropValue{c.empty() ? int64_t{0} : static_cast<int64_t>(u << shift) >> shift};
    }
    case tagReal:
      // The width must match exactly, since the bits are reinterpreted as a float and not
      // converted.
      if (c.size() != 4) return std::nullopt;
      return PropValue{std::bit_cast<float>(static_cast<uint32_t>(u))};
    case tagDouble:
      if (c.size() != 8) return std::nullopt;
      return PropValue{std::bit_cast<double>(u)};
    case tagString:
      // The first content octet names the character set. Only 0, UTF-8, is taken, and that octet
      // is left out of the resulting string.
      if (c.empty() || c[0] != 0) return std::nullopt;
      return PropValue{std::string(c.begin() + 1, c.end())};
    default:
      return std::nullopt;
  }
}

// [0] object, [1] property, [2] index, [3] the value between opening and
// closing tags, [4] priority.
std::optional<Request> parseWriteProperty(Request req, std::span<const uint8_t> data) {
  if (!parseObjectProperty(req, data)) return std::nullopt;
  req.kind = Request::Kind::WriteProperty;
  // Matches context tag 2 with a direct length of 0 to 4. Testing the length bits keeps opening
  // and closing tags 2 from being read as an index.
  if (!data.empty() && (data[0] & 0xF8) == 0x28 && (data[0] & 0x07) <= 4) {  // context tag 2
    const auto index = readTag(data);
    if (!index) return std::nullopt;
    req.index = contentValue(index->content);
  }
  if (data.empty() || data[0] != 0x3E) return std::nullopt;
  data = data.subspan(1);
  // The closing tag 0x3F has the context bit set, so it cannot be confused with an application
  // value. Each value that is read consumes at least one octet, so the loop ends.
  while (!data.empty() && data[0] != 0x3F) {
    auto v = readAppValue(data);
    if (!v) return std::nullopt;
    req.values.push_back(std::move(*v));
  }
  if (data.empty()) return std::nullopt;
  data = data.subspan(1);
  if (!data.empty()) {
    const auto priority = readTag(data);
    if (!priority || !priority->context || priority->number != 4) return std::nullopt;
    req.priority = contentValue(priority->content);
  }
  return req;
}

// Whether `tag` is context tag `number` holding an Unsigned of up to 32 bits.
bool isContextUnsigned(const std::optional<Tag>& tag, uint8_t number) {
  // The size limits guarantee that contentValue neither invents a zero from empty content nor
  // drops high octets.
  return tag && tag->context && tag->number == number && !tag->content.empty() &&
         tag->content.size() <= 4;
}

// [0] the subscriber's process, [1] the object, then optionally [2]
// issueConfirmedNotifications and [3] the lifetime, in that order.
std::optional<Request> parseSubscribeCOV(Request req, std::span<const uint8_t> data) {
  const auto process = readTag(data);
  const auto object = readTag(data);
  if (!isContextUnsigned(process, 0) || !object || !object->context || object->number != 1 ||
      object->content.size() != 4) {
    return std::nullopt;
  }
  req.kind = Request::Kind::SubscribeCOV;
  req.process = contentValue(process->content);
  req.object = objectOfWire(contentValue(object->content));
  // Both remaining fields are optional, so `next` holds a tag until some field claims it. With
  // only a lifetime present, the tag [2] test fails and the same tag goes on to the [3] test.
  std::optional<Tag> next = readTag(data);
  if (next && next->context && next->number == 2 && next->content.size() == 1) {
    req.issueConfirmed = next->content[0] != 0;
    next = readTag(data);
  }
  if (isContextUnsigned(next, 3)) {
    req.lifetime = contentValue(next->content);
    next = std::nullopt;
  }
  // An unclaimed tag is refused through `next`. A malformed one yields nullopt but leaves its
  // octets in `data`, so the second test catches it.
  if (next || !data.empty()) return std::nullopt;
  return req;
}

// Declared early because parseRequest calls it before its definition. The unnamed namespace
// reopened further down is the same one within this translation unit.
std::optional<Request> parseConfirmed(std::span<const uint8_t> apdu);

// Builds the three octets that these replies start with. The invoke ID lets the client match the
// reply to its request; `third` is the service number for acks and errors, but the reason for
// rejects and aborts.
Bytes confirmedReply(uint8_t pduType, uint8_t invokeID, uint8_t third) {
  return {static_cast<uint8_t>(pduType << 4), invokeID, third};
}

}  // namespace

// Writes one value with its application tag, choosing the encoding from the alternative the
// variant holds. The last branch catches whatever is not named above it, so a new alternative
// without an `octets` member fails to compile.
void appendValue(Bytes& out, const PropValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          appendTag(out, tagNull, false, 0);
        } else if constexpr (std::is_same_v<T, bool>) {
          appendTag(out, tagBoolean, false, v ? 1 : 0);  // the value sits in the length field
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          appendUnsigned(out, tagUnsigned, false, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          const size_t n = signedLength(v);
          appendTag(out, tagSigned, false, n);
          // Only the low n octets are written, which keeps the two's complement form: -2 is
          // encoded as 31 FE.
          appendBigEndian(out, static_cast<uint64_t>(v), n);
        } else if constexpr (std::is_same_v<T, float>) {
          appendTag(out, tagReal, false, 4);
          appendBigEndian(out, std::bit_cast<uint32_t>(v), 4);
        } else if constexpr (std::is_same_v<T, double>) {
          appendTag(out, tagDouble, false, 8);
          appendBigEndian(out, std::bit_cast<uint64_t>(v), 8);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // The length covers the character set octet as well as the text.
          appendTag(out, tagString, false, v.size() + 1);
          out.push_back(0);  // character set: UTF-8
          out.insert(out.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, Enumerated>) {
          appendUnsigned(out, tagEnumerated, false, v.value);
        } else if constexpr (std::is_same_v<T, ObjectIdentifier>) {
          appendTag(out, tagObjectID, false, 4);
          appendBigEndian(out, objectIDWire(v), 4);
        } else if constexpr (std::is_same_v<T, BitString>) {
          // The octets are written as they are held, so the count of unused bits that begins a
          // BACnet bit string must already be in them.
          appendTag(out, tagBitString, false, v.octets.size());
          out.insert(out.end(), v.octets.begin(), v.octets.end());
        } else {
          appendTag(out, tagOctets, false, v.octets.size());
          out.insert(out.end(), v.octets.begin(), v.octets.end());
        }
      },
      value);
}

std::optional<Request> parseRequest(std::span<const uint8_t> d) {
  // BVLC: BACnet/IP, an original unicast or broadcast, the length matching.
  if (d.size() < 4 || d[0] != 0x81 || (d[1] != 0x0A && d[1] != 0x0B) ||
      size_t(d[2] << 8 | d[3]) != d.size()) {
    return std::nullopt;
  }
  // NPDU: version 1, no network-layer message; skip any addresses.
  auto npdu = d.subspan(4);
  // Bit 0x80 of the control octet marks a network-layer message, which carries no APDU.
  if (npdu.size() < 2 || npdu[0] != 0x01 || (npdu[1] & 0x80) != 0) return std::nullopt;
  const uint8_t control = npdu[1];
  size_t at = 2;
  // An address is a two-octet network number, a length octet and that many address octets. The
  // size is checked before the length octet is read and again after the skip.
  const auto skipAddress = [&] {
    if (npdu.size() < at + 3) return false;
    at += 3 + npdu[at + 2];
    return npdu.size() >= at;
  };
  std::optional<uint16_t> dnet;
  Bytes dadr;
  // The destination is kept, not just skipped, so that the request records which network and
  // address it was meant for.
  if ((control & 0x20) != 0) {
    if (npdu.size() < at + 3) return std::nullopt;
    dnet = static_cast<uint16_t>(npdu[at] << 8 | npdu[at + 1]);
    const size_t len = npdu[at + 2];
    if (npdu.size() < at + 3 + len) return std::nullopt;
    dadr.assign(npdu.begin() + static_cast<ptrdiff_t>(at + 3),
                npdu.begin() + static_cast<ptrdiff_t>(at + 3 + len));
    at += 3 + len;
  }
  if ((control & 0x08) != 0 && !skipAddress()) return std::nullopt;
  // The hop count belongs to the destination but comes after the source address, so it can be
  // skipped only now. With a one-octet destination and no source, `at` goes from 2 to 6 and then
  // to 7.
  if ((control & 0x20) != 0) at++;  // hop count
  // Guarantees at least one APDU octet, which both the type test below and parseConfirmed read
  // without checking.
  if (npdu.size() <= at) return std::nullopt;
  const auto apdu = npdu.subspan(at);

  // Adds the destination in one place, so the service parsers need to know nothing of the network
  // layer. A failed parse passes through as nullopt.
  const auto addressed = [&](std::optional<Request> req) {
    if (req) {
      req->dnet = dnet;
      req->dadr = dadr;
    }
    return req;
  };
  const uint8_t type = apdu[0] >> 4;
  if (type == 0x1 && apdu.size() >= 2 && apdu[1] == serviceWhoIs) {
    return addressed(parseWhoIs(apdu.subspan(2)));
  }
  // Other unconfirmed services also arrive here and come back as nullopt, because parseConfirmed
  // accepts only PDU type 0.
  return addressed(parseConfirmed(apdu));
}

namespace {

std::optional<Request> parseConfirmed(std::span<const uint8_t> apdu) {
  const uint8_t type = apdu[0] >> 4;
  // A confirmed request needs four octets before its parameters: type and flags, accepted sizes,
  // invoke ID and service number.
  if (type != 0x0 || apdu.size() < 4) return std::nullopt;
  // The invoke ID and service are stored before any parameters are parsed, so even an unsupported
  // request carries what a reply needs.
  Request req{.kind = Request::Kind::OtherConfirmed, .invokeID = apdu[2], .service = apdu[3]};
  // A segmented request is not something this device takes apart.
  if ((apdu[0] & 0x08) != 0) return req;
  // A request that does not parse stays "other" and gets a Reject.
  if (req.service == serviceReadProperty) {
    if (auto rp = parseReadProperty(req, apdu.subspan(4))) return rp;
  } else if (req.service == serviceReadPropertyMultiple) {
    if (auto rpm = parseReadPropertyMultiple(req, apdu.subspan(4))) return rpm;
  } else if (req.service == serviceWriteProperty) {
    if (auto wp = parseWriteProperty(req, apdu.subspan(4))) return wp;
  } else if (req.service == serviceSubscribeCOV) {
    if (auto sub = parseSubscribeCOV(req, apdu.subspan(4))) return sub;
  }
  return req;
}

}  // namespace

// Wraps an APDU as an original unicast. The length stays zero until the end, because it counts the
// whole datagram including its own header: a three-octet APDU without a source gives 9, and one
// with a one-octet MAC gives 13.
Bytes datagram(const Bytes& apdu, const std::optional<Source>& source) {
  Bytes out{0x81, 0x0A, 0, 0, 0x01, 0x00};
  if (source) {
    out[5] = 0x08;  // source present
    out.push_back(static_cast<uint8_t>(source->net >> 8));
    out.push_back(static_cast<uint8_t>(source->net));
    out.push_back(static_cast<uint8_t>(source->mac.size()));
    out.insert(out.end(), source->mac.begin(), source->mac.end());
  }
  out.insert(out.end(), apdu.begin(), apdu.end());
  out[2] = static_cast<uint8_t>(out.size() >> 8);
  out[3] = static_cast<uint8_t>(out.size());
  return out;
}

// The four values have no context tags, so a receiver knows them only by position and their order
// must not change.
Bytes iAm(uint32_t device, uint16_t vendorID, uint32_t maxAPDU) {
  Bytes apdu{0x10, serviceIAm};
  appendValue(apdu, ObjectIdentifier{typeDevice, device});
  appendValue(apdu, uint64_t{maxAPDU});  // maximum APDU length accepted
  appendValue(apdu, Enumerated{3});      // segmentation: none
  appendValue(apdu, uint64_t{vendorID});
  return apdu;
}

// `values` must already be encoded with application tags, as appendValue does, because it is
// copied between the tags unchanged. The object, property and index repeat the request's own.
Bytes readPropertyAck(uint8_t invokeID, const Request& req, const Bytes& values) {
  Bytes apdu = confirmedReply(0x3, invokeID, serviceReadProperty);
  appendContextObject(apdu, 0, req.object);
  appendUnsigned(apdu, 1, true, req.property);
  if (req.index) appendUnsigned(apdu, 2, true, *req.index);
  apdu.push_back(0x3E);  // opening tag [3]
  apdu.insert(apdu.end(), values.begin(), values.end());
  apdu.push_back(0x3F);  // closing tag [3]
  return apdu;
}

Bytes readPropertyMultipleAck(uint8_t invokeID, const std::vector<ObjectAnswer>& answers) {
  Bytes apdu = confirmedReply(0x3, invokeID, serviceReadPropertyMultiple);
  for (const ObjectAnswer& a : answers) {
    appendContextObject(apdu, 0, a.object);
    apdu.push_back(0x1E);
    for (const PropertyAnswer& p : a.properties) {
      appendUnsigned(apdu, 2, true, p.ref.property);
      if (p.ref.index) appendUnsigned(apdu, 3, true, *p.ref.index);
      // Each property carries either its values in [4] or an error in [5], so one failed read does
      // not spoil the rest of the answer. Values that are present but empty still produce the pair
      // 4E 4F.
      if (p.values) {
        apdu.push_back(0x4E);
        apdu.insert(apdu.end(), p.values->begin(), p.values->end());
        apdu.push_back(0x4F);
      } else {
        apdu.push_back(0x5E);
        appendValue(apdu, Enumerated{p.errorClass});
        appendValue(apdu, Enumerated{p.errorCode});
        apdu.push_back(0x5F);
      }
    }
    apdu.push_back(0x1F);
  }
  return apdu;
}

// Class and code follow as two untagged-by-context enumerated values, class first.
Bytes errorPDU(uint8_t invokeID, uint8_t service, uint32_t errorClass, uint32_t errorCode) {
  Bytes apdu = confirmedReply(0x5, invokeID, service);
  appendValue(apdu, Enumerated{errorClass});
  appendValue(apdu, Enumerated{errorCode});
  return apdu;
}

Bytes simpleAck(uint8_t invokeID, uint8_t service) {
  return confirmedReply(0x2, invokeID, service);
}

Bytes rejectPDU(uint8_t invokeID, uint8_t reason) {
  return confirmedReply(0x6, invokeID, reason);
}

// The server bit (0x01) marks an abort sent by the device.
Bytes abortPDU(uint8_t invokeID, uint8_t reason) {
  Bytes apdu = confirmedReply(0x7, invokeID, reason);
  // The type octet becomes 0x71. Only the first octet changes, since the reply is otherwise laid
  // out like a reject.
  apdu[0] |= 0x01;
  return apdu;
}

// listOfValues [4]: present-value and status-flags, each a
// BACnetPropertyValue of identifier [0] and value [2].
Bytes covNotification(const COVNotification& n) {
  // Unconfirmed PDUs carry no invoke ID, so the parameters start right after the service number.
  Bytes apdu{0x10, serviceUnconfirmedCOVNotification};
  appendUnsigned(apdu, 0, true, n.process);
  appendContextObject(apdu, 1, {typeDevice, n.device});
  appendContextObject(apdu, 2, n.object);
  appendUnsigned(apdu, 3, true, n.timeRemaining);
  apdu.push_back(0x4E);
  // Writes one list entry. Property 85 with the Real 21.5 becomes 09 55 2E 44 41 AC 00 00 2F. The
  // context numbers start again at 0 here because the entry sits inside the opening tag [4].
  const auto property = [&](uint32_t id, const PropValue& value) {
    appendUnsigned(apdu, 0, true, id);
    apdu.push_back(0x2E);
    appendValue(apdu, value);
    apdu.push_back(0x2F);
  };
  property(propPresentValue, n.presentValue);
  property(propStatusFlags, n.statusFlags);
  apdu.push_back(0x4F);
  return apdu;
}

}  // namespace korvane::sim::bacnet
