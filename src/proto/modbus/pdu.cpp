/*
 * Builds the byte strings of Modbus reads and writes and tests replies against the request that
 * caused them. The write builders share one head and keep function, address and echoed field
 * beside the bytes, so checkWriteReply can compare an answer without parsing the request again.
 * Reads keep no such record: readReplyData must get the same function code and count that went
 * into readRequest. Counts are checked before bytes are built, so the casts to narrower fields
 * lose nothing. No state is held between calls.
 */
#include "proto/modbus/pdu.hpp"

#include "base/text.hpp"
#include "proto/modbus/debug.hpp"
#include "proto/modbus/exception.hpp"

namespace korvane::modbus {

namespace {

// 1968 bits pack into 246 bytes, and 123 registers also take 246. With the six bytes in front that
// makes 252, within the 253 bytes Modbus allows a PDU, and the byte count fits its single byte.
constexpr uint16_t maxWriteCoils = 1968;
constexpr uint16_t maxWriteRegisters = 123;

void putBE16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// Does no bounds check: the caller must know that at + 1 lies inside b.
uint16_t be16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// Function code, address and a second 16-bit field: the head of every write.
WriteRequest writeHead(WriteFunction f, uint16_t addr, uint16_t echo) {
  // The inner braces make a one-element vector holding the function code, not a vector of that
  // length.
  WriteRequest req{f, addr, echo, {static_cast<uint8_t>(f)}};
  putBE16(req.pdu, addr);
  putBE16(req.pdu, echo);
  return req;
}

// How each write names itself in messages, and how its echoed field reads.
struct WriteWording {
  std::string_view
      label;  // "write coil": "write coil echo mismatch", "unexpected write coil response"
  std::string_view field;  // "val" or "count"
  bool hexValue;           // a coil's value prints as 0xff00
};

// MultipleRegisters leaves the switch by break and shares the final return, so the function yields
// a wording for every value.
WriteWording wording(WriteFunction f) {
  switch (f) {
    case WriteFunction::SingleCoil:
      return {"write coil", "val", true};
    case WriteFunction::SingleRegister:
      return {"write", "val", false};
    case WriteFunction::MultipleCoils:
      return {"write multi coils", "count", false};
    case WriteFunction::MultipleRegisters:
      break;
  }
  return {"write multiple", "count", false};
}

}  // namespace

uint16_t maxReadCount(uint8_t fc) {
  // Both limits come to 250 data bytes (2000 / 8 and 125 * 2), so a reply's one-byte count can
  // hold them. A code other than 1 or 2 gets the register limit; fc itself is not checked.
  return fc == 1 || fc == 2 ? 2000 : 125;
}

Result<std::vector<uint8_t>> readRequest(uint8_t fc, uint16_t addr, uint16_t count) {
  const uint16_t max = maxReadCount(fc);
  if (count < 1 || count > max) return fail(errorf("invalid count: {} (max {})", count, max));
  std::vector<uint8_t> pdu{fc};
  putBE16(pdu, addr);
  putBE16(pdu, count);
  return pdu;
}

Result<std::vector<uint8_t>> readReplyData(uint8_t fc, uint16_t count,
                                           std::span<const uint8_t> reply) {
  if (reply.size() < 2) return fail(errorf("short response"));
  if (reply[0] != fc) {
    // An exception reply repeats the function code with the top bit set, 0x83 for function 3, and
    // carries the exception code in the next byte. The length check above makes reply[1] readable.
    if (reply[0] == (fc | 0x80)) return fail(exceptionError(fc, reply[1]));
    return fail(errorf("unexpected function in resp: 0x{:02x}", reply[0]));
  }
  const size_t n = reply[1];
  // Only missing bytes are an error here; bytes after the counted data are left out of the result.
  if (reply.size() < n + 2) return fail(errorf("short data"));
  // More or fewer values than asked would shift every later one.
  const size_t expected = fc == 1 || fc == 2 ? (size_t{count} + 7) / 8 : 2 * size_t{count};
  // Ten coils need (10 + 7) / 8 = 2 bytes, ten registers need 20.
  if (n != expected) return fail(errorf("byte count {}, expected {}", n, expected));
  return std::vector<uint8_t>(reply.begin() + 2, reply.begin() + 2 + static_cast<ptrdiff_t>(n));
}

WriteRequest singleCoilRequest(uint16_t addr, bool on) {
  // Modbus knows just these two coil values, and the device's echo must repeat the one sent.
  return writeHead(WriteFunction::SingleCoil, addr, on ? 0xFF00 : 0x0000);
}

WriteRequest singleRegisterRequest(uint16_t addr, uint16_t value) {
  return writeHead(WriteFunction::SingleRegister, addr, value);
}

Result<WriteRequest> multipleCoilsRequest(uint16_t addr, const std::vector<bool>& bits) {
  if (bits.empty() || bits.size() > maxWriteCoils) {
    return fail(errorf("invalid coil count: {} (must be 1-{})", bits.size(), maxWriteCoils));
  }
  WriteRequest req =
      writeHead(WriteFunction::MultipleCoils, addr, static_cast<uint16_t>(bits.size()));
  // Rounds up, so 10 bits take 2 bytes. The resize below fills with zeros, which the OR in the
  // loop relies on and which leaves the unused high bits of the last byte clear.
  const size_t bytes = (bits.size() + 7) / 8;
  req.pdu.push_back(static_cast<uint8_t>(bytes));
  const size_t at = req.pdu.size();
  req.pdu.resize(at + bytes);
  for (size_t i = 0; i < bits.size(); i++) {
    // Bit 9 lands in the second data byte (9 / 8 = 1) under mask 0x02 (9 % 8 = 1).
    if (bits[i]) req.pdu[at + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return req;
}

Result<WriteRequest> multipleRegistersRequest(uint16_t addr, std::span<const uint16_t> regs) {
  if (regs.empty() || regs.size() > maxWriteRegisters) {
    return fail(
        errorf("invalid register count: {} (must be 1-{})", regs.size(), maxWriteRegisters));
  }
  WriteRequest req =
      writeHead(WriteFunction::MultipleRegisters, addr, static_cast<uint16_t>(regs.size()));
  req.pdu.push_back(static_cast<uint8_t>(2 * regs.size()));
  for (uint16_t r : regs) putBE16(req.pdu, r);
  return req;
}

Result<> checkWriteReply(const WriteRequest& req, std::span<const uint8_t> reply) {
  const auto fc = static_cast<uint8_t>(req.function);
  const WriteWording w = wording(req.function);
  const std::string hex = hexCompact(reply);
  // Logged before the checks, so a refused reply shows up in the debug log too.
  debugf("{} response: len={} data={}", w.label, reply.size(), hex);

  // Must come before the length check: an exception reply may be just two bytes long and would
  // otherwise be reported as too short.
  if (reply.size() > 1 && reply[0] == (fc | 0x80)) return fail(exceptionError(fc, reply[1]));
  // The fields read below end at index 4, hence five bytes at least. Longer replies pass and their
  // tail is ignored.
  if (reply.size() <= 4) {
    return fail(errorf("unexpected {} response: too short (got {} bytes, expected 5): {}", w.label,
                       reply.size(), hex));
  }
  if (reply[0] != fc) {
    return fail(
        errorf("unexpected {} response: wrong function code 0x{:02x} (expected 0x{:02x}): {}",
               w.label, reply[0], fc, hex));
  }
  const uint16_t gotAddr = be16(reply, 1);
  const uint16_t gotEcho = be16(reply, 3);
  if (gotAddr == req.addr && gotEcho == req.echo) return {};
  // Formats the sent and received values alike, so that a coil mismatch reads 0xff00 against
  // 0x0000 and a register mismatch stays decimal.
  const auto field = [&](uint16_t v) {
    return w.hexValue ? fmt::format("0x{:04x}", v) : fmt::format("{}", v);
  };
  return fail(errorf("{} echo mismatch: sent addr={} {}={}, got addr={} {}={}", w.label, req.addr,
                     w.field, field(req.echo), gotAddr, w.field, field(gotEcho)));
}

}  // namespace korvane::modbus
