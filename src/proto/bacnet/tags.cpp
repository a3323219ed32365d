/*
 * Converts between BACnet tag octets and C++ values, most significant octet first. On the way in,
 * parseTag splits off one tag with a view of its content, and decodeAppValue turns that tag into
 * an AppValue that owns its data. On the way out, the append functions write a header and content
 * at the end of the caller's buffer. Nothing here keeps state, so a caller moves through a buffer
 * by adding each tag's consumed count.
 */
#include "proto/bacnet/tags.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace korvane::bacnet {

uint32_t ObjectID::encode() const {
  // Device 1234 is type 8: 8 << 22 | 1234 gives 0x020004D2. The mask keeps an oversized Instance
  // from spilling into the type bits.
  return (uint32_t{Type} << 22) | (Instance & 0x3FFFFF);
}

ObjectID decodeObjectID(uint32_t v) {
  return ObjectID{static_cast<uint16_t>(v >> 22), v & 0x3FFFFF};
}

uint8_t tagHeader(uint8_t number, uint8_t length) {
  // 0x08 marks the context class. Context tag 1 with two content octets gives 0x1A.
  return static_cast<uint8_t>((number << 4) | 0x08 | (length & 0x07));
}

size_t uintContentLen(uint32_t v) {
  if (v < 0x100) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFF) return 3;
  return 4;
}

void appendUintContent(std::vector<uint8_t>& buf, uint32_t v, size_t n) {
  // For v = 300 and n = 2 this writes 0x01, then 0x2C.
  for (size_t i = n; i-- > 0;) buf.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void appendContextUint(std::vector<uint8_t>& buf, uint8_t number, uint32_t v) {
  size_t n = uintContentLen(v);
  buf.push_back(tagHeader(number, static_cast<uint8_t>(n)));
  appendUintContent(buf, v, n);
}

void appendContextObjectID(std::vector<uint8_t>& buf, uint8_t number, ObjectID id) {
  buf.push_back(tagHeader(number, 4));
  appendUintContent(buf, id.encode(), 4);
}

Result<TagInfo> parseTag(std::span<const uint8_t> data) {
  if (data.empty()) return fail(errorf("tag: empty input"));
  uint8_t b = data[0];
  TagInfo tag;
  tag.context = (b & 0x08) != 0;
  size_t header = 1;
  // A number nibble of 15 means that the real number is in the next octet, which moves the length
  // fields one octet further on.
  if ((b >> 4) == 0x0F) {
    if (data.size() < 2) return fail(errorf("tag: truncated extended tag number"));
    tag.number = data[1];
    header = 2;
  } else {
    tag.number = b >> 4;
  }

  uint8_t lvt = b & 0x07;
  // Opening and closing tags have no content, so consumed covers the header alone.
  if (lvt == 6 || lvt == 7) {
    tag.opening = lvt == 6;
    tag.closing = lvt == 7;
    tag.consumed = header;
    return tag;
  }

  size_t length = lvt;
  // Octets 75 0A mean a length of 10 and consumed 12; 75 FE 01 2C mean a length of 300 and
  // consumed 304.
  if (lvt == 5) {
    if (data.size() < header + 1) return fail(errorf("tag: truncated extended length"));
    uint8_t ext = data[header];
    if (ext == 254) {
      if (data.size() < header + 3) return fail(errorf("tag: truncated 16-bit length"));
      length = size_t{data[header + 1]} << 8 | data[header + 2];
      header += 3;
    } else if (ext == 255) {
      return fail(errorf("tag: 32-bit lengths not supported"));
    } else {
      length = ext;
      header += 1;
    }
  }

  // An application Boolean carries its value in the length bits and no content follows: 0x11 is
  // true and takes one octet. A context-tagged one has a content octet and goes on below.
  if (!tag.context && tag.number == 1) {
    tag.boolean = length == 1;
    tag.consumed = header;
    return tag;
  }

  // Cannot wrap below zero, as the checks above made sure that the header octets are there.
  size_t have = data.size() - header;
  if (have < length) {
    return fail(errorf("tag: content truncated (want {}, have {})", length, have));
  }
  tag.content = data.subspan(header, length);
  tag.consumed = header + length;
  return tag;
}

uint32_t contentUint(std::span<const uint8_t> content) {
  uint32_t v = 0;
  for (uint8_t b : content) v = (v << 8) | b;
  return v;
}

namespace {

RawValue rawOf(const TagInfo& tag) {
  return RawValue{tag.number, std::vector<uint8_t>(tag.content.begin(), tag.content.end()),
                  tag.context};
}

// FF 38 gives -200: v starts as all ones and the two octets are shifted in below them. Empty
// content gives 0.
int64_t contentSigned(std::span<const uint8_t> content) {
  // Sign-extend from the first octet; shifting unsigned keeps the arithmetic defined.
  uint64_t v = !content.empty() && (content[0] & 0x80) ? ~uint64_t{0} : 0;
  for (uint8_t b : content) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

uint64_t contentUint64(std::span<const uint8_t> content) {
  uint64_t v = 0;
  for (uint8_t b : content) v = (v << 8) | b;
  return v;
}

}  // namespace

Result<AppValue> decodeAppValue(const TagInfo& tag) {
  if (tag.opening) return Opening{tag.number};
  if (tag.closing) return Closing{tag.number};
  if (tag.context) return rawOf(tag);
  const auto content = tag.content;
  switch (tag.number) {
    case tagNull:
      return std::monostate{};
    case tagBoolean:
      return tag.boolean;
    case tagUnsigned:
    case tagEnumerated: {
      // Whole up to 64 bits (counters grow past 32); wider ones stay raw
      // rather than lose their high octets.
      const auto significant =
          std::find_if(content.begin(), content.end(), [](uint8_t b) { return b != 0; });
      // Counts from the first nonzero octet, so nine octets with a leading zero still fit.
      if (content.end() - significant > 8) return rawOf(tag);
      if (tag.number == tagEnumerated) return Enumerated{contentUint64(content)};
      return contentUint64(content);
    }
    case tagSigned:
      return contentSigned(content);
    case tagReal:
      if (content.size() != 4) return fail(errorf("real: want 4 bytes, got {}", content.size()));
      // Kept single, so that it prints in its shortest single-precision form (21.7).
      return std::bit_cast<float>(static_cast<uint32_t>(contentUint64(content)));
    case tagDouble:
      if (content.size() != 8) return fail(errorf("double: want 8 bytes, got {}", content.size()));
      return std::bit_cast<double>(contentUint64(content));
    case tagCharacterString:
      if (content.empty()) return std::string();
      // Character set 0 is UTF-8; other sets are handed on undecoded.
      if (content[0] != 0) return rawOf(tag);
      return std::string(content.begin() + 1, content.end());
    case tagObjectID:
      if (content.size() != 4) {
        return fail(errorf("objectid: want 4 bytes, got {}", content.size()));
      }
      return decodeObjectID(contentUint(content));
    default:
      return rawOf(tag);
  }
}

uint32_t asUint32(const AppValue& v) {
  if (const uint64_t* u = std::get_if<uint64_t>(&v)) return static_cast<uint32_t>(*u);
  if (const Enumerated* e = std::get_if<Enumerated>(&v)) return static_cast<uint32_t>(e->Value);
  return 0;
}

}  // namespace korvane::bacnet
