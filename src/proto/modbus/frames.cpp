#include "proto/modbus/frames.hpp"

#include <algorithm>

#include "proto/modbus/crc.hpp"
#include "proto/modbus/debug.hpp"
#include "proto/modbus/ident.hpp"

namespace korvane::modbus {

namespace {

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void putBE16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// Reads `n` more bytes onto the end of `frame`.
Result<> readMore(const ReadFullFn& readFull, std::vector<uint8_t>& frame, size_t n) {
  const size_t at = frame.size();
  frame.resize(at + n);
  return readFull(std::span(frame).subspan(at));
}

bool isWriteFunction(uint8_t fn) {
  return fn == 5 || fn == 6 || fn == 15 || fn == 16;
}

// The shortest RTU reply: unit, function, exception code, CRC.
constexpr size_t shortestRTUReply = 5;
// The longest: 256 bytes.
constexpr size_t maxRTUFrame = 256;

}  // namespace

std::vector<uint8_t> buildTCPRequest(uint16_t transID, uint8_t unit, std::span<const uint8_t> pdu) {
  std::vector<uint8_t> adu;
  adu.reserve(7 + pdu.size());
  putBE16(adu, transID);
  putBE16(adu, 0);
  putBE16(adu, static_cast<uint16_t>(1 + pdu.size()));
  adu.push_back(unit);
  adu.insert(adu.end(), pdu.begin(), pdu.end());
  return adu;
}

Result<std::vector<uint8_t>> receiveTCPReply(const ReadFullFn& readFull, uint16_t transID,
                                             uint8_t unit) {
  for (;;) {
    uint8_t header[6];
    TRY(readFull(header));
    if (be16(header + 2) != 0) return fail(errorf("invalid protocol id"));
    const uint16_t length = be16(header + 4);
    if (length == 0) return fail(errorf("zero length"));
    std::vector<uint8_t> body(length);
    TRY(readFull(body));
    const uint16_t got = be16(header);
    // The answer to an earlier request that gave up waiting: skip it and keep
    // waiting for our own.
    if (static_cast<int16_t>(transID - got) > 0) {
      debugf("tcp skip late reply id={} (want {})", got, transID);
      continue;
    }
    if (got != transID) {
      return fail(errorf("transaction id mismatch: sent {}, got {}", transID, got));
    }
    if (length < 2) return fail(errorf("short adu body"));
    if (body[0] != unit) {
      return fail(errorf("unexpected unit id in response: {} (want {})", body[0], unit));
    }
    body.erase(body.begin());
    debugf("tcp recv fc=0x{:02x} len={}", body[0], body.size());
    return body;
  }
}

std::vector<uint8_t> buildRTUFrame(uint8_t unit, std::span<const uint8_t> pdu) {
  std::vector<uint8_t> frame;
  frame.reserve(3 + pdu.size());
  frame.push_back(unit);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  appendCRC(frame);
  return frame;
}

Result<std::vector<uint8_t>> receiveRTUReply(const ReadFullFn& readFull, uint8_t unit,
                                             const std::function<void()>& discard) {
  std::vector<uint8_t> frame(2);
  if (auto r = readFull(frame); !r) return fail(wrapf(r.error(), "serial read header"));
  const uint8_t fn = frame[1];
  debugf("rtu recv hdr unit={} fn=0x{:02x}", frame[0], fn);
  if (frame[0] != unit) {
    discard();
    return fail(errorf("unexpected unit id: {}", frame[0]));
  }

  if (fn & 0x80) {
    if (auto r = readMore(readFull, frame, 3); !r) {
      return fail(wrapf(r.error(), "serial read exception body"));
    }
  } else if (fn >= 1 && fn <= 4) {
    if (auto r = readMore(readFull, frame, 1); !r) {
      return fail(wrapf(r.error(), "serial read byte count"));
    }
    if (auto r = readMore(readFull, frame, size_t{frame[2]} + 2); !r) {
      return fail(wrapf(r.error(), "serial read data"));
    }
  } else if (isWriteFunction(fn)) {
    TRY(readMore(readFull, frame, 6));
  } else if (fn == 0x2B) {
    // Device identification: the objects' lengths tell where the frame ends.
    for (size_t want; (want = identFrameLength(frame)) == 0 || frame.size() < want;) {
      if (want > maxRTUFrame || frame.size() >= maxRTUFrame) {
        discard();
        return fail(errorf("device identification reply longer than an RTU frame"));
      }
      const size_t more = want != 0 ? want - frame.size() : frame.size() < 8 ? 8 - frame.size() : 2;
      if (auto r = readMore(readFull, frame, more); !r) {
        return fail(wrapf(r.error(), "serial read identification"));
      }
    }
  } else {
    discard();
    return fail(errorf("unsupported fn 0x{:02x} for rtu", fn));
  }

  if (!verifyCRC(frame)) {
    discard();
    return fail(errorf("bad crc"));
  }
  if (fn & 0x80) {
    debugf("rtu recv exception code={}", frame[2]);
  } else if (isWriteFunction(fn)) {
    debugf("rtu recv fc=0x{:02x} addr={} val/count={}", fn, be16(&frame[2]), be16(&frame[4]));
  } else {
    debugf("rtu recv fc=0x{:02x} byteCount={}", fn, frame[2]);
  }
  // The PDU: everything between the unit id and the CRC.
  return std::vector<uint8_t>(frame.begin() + 1, frame.end() - 2);
}

size_t expectedRTUReplyLength(std::span<const uint8_t> pdu) {
  if (pdu.size() < 5) return 0;
  const uint8_t fn = pdu[0];
  const size_t quantity = be16(&pdu[3]);
  if (fn == 1 || fn == 2) return 5 + (quantity + 7) / 8;
  if (fn == 3 || fn == 4) return 5 + 2 * quantity;
  if (isWriteFunction(fn)) return 8;
  return 0;
}

Result<std::vector<uint8_t>> skipEcho(const ReadFullFn& readFull, std::span<const uint8_t> request,
                                      size_t replyLength, bool& lineEchoes) {
  std::vector<uint8_t> got;
  // The bytes are held against the request at the length of the shortest
  // reply, of the expected reply and of the request itself; the first
  // difference shows that they are the reply.
  for (const size_t stop : {shortestRTUReply, replyLength, request.size()}) {
    if (stop <= got.size() || stop > request.size()) continue;
    if (auto r = readMore(readFull, got, stop - got.size()); !r) {
      return fail(wrapf(r.error(), "serial read header"));
    }
    if (!std::equal(got.begin(), got.end(), request.begin())) return got;
    if (got.size() == replyLength) {
      // A reply may start like the request; its checksum tells it from an
      // echo cut short. Replies to single writes repeat the request whole:
      // they are echoes only on a line known to echo.
      if (replyLength < request.size() ? verifyCRC(got) : !lineEchoes) return got;
    }
  }
  debugf("rtu echo dropped len={}", request.size());
  lineEchoes = true;
  return std::vector<uint8_t>{};
}

ReadFullFn prefixedReader(std::vector<uint8_t> prefix, ReadFullFn rest) {
  return [prefix = std::move(prefix), at = size_t{0},
          rest = std::move(rest)](std::span<uint8_t> buf) mutable -> Result<> {
    const size_t n = std::min(buf.size(), prefix.size() - at);
    std::copy_n(prefix.begin() + static_cast<ptrdiff_t>(at), n, buf.begin());
    at += n;
    if (n == buf.size()) return {};
    return rest(buf.subspan(n));
  };
}

}  // namespace korvane::modbus
