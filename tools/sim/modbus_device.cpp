/*
 * Answers Modbus request PDUs from four in-memory tables and computes the CRC for RTU frames.
 * answer takes the lock, lets a configured exception override the function, and passes the rest to
 * read, write or identify, which rely on that lock being held. load fills the same tables under
 * it. Replies are bare PDUs; unit id, header and CRC are the caller's work.
 */
#include "sim/modbus_device.hpp"

#include "base/numbers.hpp"

namespace korvane::sim {

namespace {

// One entry for each 16-bit address, so a lone address from a PDU is always in range and only
// address plus count needs checking.
constexpr size_t tableSize = 65536;

// High byte first, as in Modbus PDUs. The caller makes sure that at + 1 exists.
uint16_t word(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

void putWord(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// Sets the top bit of the function code: function 3 with code 2 gives 83 02.
Bytes exception(uint8_t fc, uint8_t code) {
  return {static_cast<uint8_t>(fc | 0x80), code};
}

}  // namespace

uint16_t crc16(const uint8_t* data, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; i++) {
    crc ^= data[i];
    for (int b = 0; b < 8; b++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// Low byte first; this order is what makes crc16 over the complete frame come out as 0.
void appendCrc(Bytes& frame) {
  const uint16_t crc = crc16(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
}

ModbusDevice::ModbusDevice() {
  for (auto& t : tables_) t.resize(tableSize);
}

std::string ModbusDevice::load(Table which, std::string_view list) {
  const bool bits = which == Table::Coils || which == Table::Discrete;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      return "expected ADDR=VALUE, got \"" + std::string(item) + "\"";
    }
    auto addr = parseUint(item.substr(0, eq), 0, 16);
    // Bits are limited to 0 and 1, registers to 16 bits. Items ahead of a bad one stay loaded.
    auto value = parseUint(item.substr(eq + 1), 0, bits ? 1 : 16);
    if (!addr) return "address: " + addr.error().message();
    if (!value) return "value: " + value.error().message();
    std::lock_guard lock(mu_);
    table(which)[*addr] = static_cast<uint16_t>(*value);
  }
  return "";
}

Bytes ModbusDevice::answer(const Bytes& pdu) {
  if (pdu.empty()) return {};
  const uint8_t fc = pdu[0];
  std::lock_guard lock(mu_);
  // Checked before the request's format, so even a malformed request gets the configured code.
  if (auto ex = exceptions_.find(fc); ex != exceptions_.end()) return exception(fc, ex->second);
  if (fc >= 1 && fc <= 4) return read(fc, pdu);
  if (fc == 5 || fc == 6 || fc == 15 || fc == 16) return write(fc, pdu);
  if (fc == 0x2B && !ident_.empty()) return identify(pdu);
  return exception(fc, 1);
}

// The basic objects in one page, from the object asked on; the regular
// ones are not there.
Bytes ModbusDevice::identify(const Bytes& pdu) const {
  if (pdu.size() != 4 || pdu[1] != 0x0E || pdu[2] < 1 || pdu[2] > 4) return exception(0x2B, 3);
  if (pdu[2] != 1) return exception(0x2B, 2);
  Bytes r{0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x00};
  // Starting at object 1 returns objects 1 and 2, with r[6] counting to 2. A start past the last
  // object returns an empty list.
  for (size_t id = pdu[3]; id < ident_.size() && id < 3; ++id) {
    r.push_back(static_cast<uint8_t>(id));
    r.push_back(static_cast<uint8_t>(ident_[id].size()));
    r.insert(r.end(), ident_[id].begin(), ident_[id].end());
    ++r[6];
  }
  return r;
}

Bytes ModbusDevice::read(uint8_t fc, const Bytes& pdu) {
  if (pdu.size() != 5) return exception(fc, 3);
  const uint16_t addr = word(pdu, 1), count = word(pdu, 3);
  const bool bits = fc <= 2;
  // Both limits come to 250 data bytes, which fits the one-byte count.
  if (count < 1 || count > (bits ? 2000 : 125)) return exception(fc, 3);
  // Widened so the sum can't wrap: address 65535 with count 2 gives 65537 and is refused.
  if (size_t{addr} + count > tableSize) return exception(fc, 2);
  Bytes reply{fc, 0};
  if (bits) {
    const auto& bitTable = table(fc == 1 ? Table::Coils : Table::Discrete);
    // Ten coils need (10 + 7) / 8 = 2 bytes; the tenth lands in bit 1 of the second, and the
    // unused bits stay 0.
    reply.resize(2 + (count + 7) / 8);
    for (size_t i = 0; i < count; i++) {
      if (bitTable[addr + i]) reply[2 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
  } else {
    const auto& regs = table(fc == 3 ? Table::Holding : Table::Input);
    for (size_t i = 0; i < count; i++) putWord(reply, regs[addr + i]);
  }
  reply[1] = static_cast<uint8_t>(reply.size() - 2);
  return reply;
}

Bytes ModbusDevice::write(uint8_t fc, const Bytes& pdu) {
  if (pdu.size() < 5) return exception(fc, 3);
  const uint16_t addr = word(pdu, 1), value = word(pdu, 3);
  // Function, address and value or quantity: the success reply for single and multiple writes
  // alike.
  Bytes echo(pdu.begin(), pdu.begin() + 5);
  if (fc == 5 || fc == 6) {
    if (pdu.size() != 5) return exception(fc, 3);
    if (fc == 6) {
      table(Table::Holding)[addr] = value;
    } else if (value == 0xFF00 || value == 0x0000) {
      table(Table::Coils)[addr] = value == 0xFF00;
    } else {
      return exception(fc, 3);
    }
    return echo;
  }
  // Multiple writes: `value` is the quantity, then a byte count and the data.
  const bool bits = fc == 15;
  const size_t dataBytes = bits ? (value + 7) / 8 : 2 * size_t{value};
  // The size is compared before pdu[5] is read, since a five-byte request has no such byte. Three
  // registers need 6 data bytes and a PDU of 12. All checks precede the loop, so a refused write
  // changes nothing.
  if (value < 1 || value > (bits ? 1968 : 123) || pdu.size() != 6 + dataBytes ||
      pdu[5] != dataBytes) {
    return exception(fc, 3);
  }
  if (size_t{addr} + value > tableSize) return exception(fc, 2);
  for (size_t i = 0; i < value; i++) {
    if (bits) {
      table(Table::Coils)[addr + i] = (pdu[6 + i / 8] >> (i % 8)) & 1;
    } else {
      table(Table::Holding)[addr + i] = word(pdu, 6 + 2 * i);
    }
  }
  return echo;
}

}  // namespace korvane::sim
