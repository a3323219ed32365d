#pragma once

// The simulated Modbus device's register map and its answers to request
// PDUs (functions 1-6, 15, 16), shared by the TCP and the RTU side. Kept
// apart from the client's code on purpose: the simulator is a second,
// independent reading of the protocol.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::sim {

using Bytes = std::vector<uint8_t>;

enum class Table { Holding, Input, Coils, Discrete };

class ModbusDevice {
 public:
  ModbusDevice();

  // Sets initial values from "0=0x41A4,1=0" (registers) or "0=1,3=1" (bits).
  // Returns an error text, empty on success.
  std::string load(Table which, std::string_view list);
  // A function code that always answers with this exception code.
  void setException(uint8_t fc, uint8_t code) { exceptions_[fc] = code; }

  // The device identification (43/14): vendor name, product code, revision.
  void setIdentification(std::vector<std::string> objects) { ident_ = std::move(objects); }

  // The reply PDU to one request PDU.
  Bytes answer(const Bytes& pdu);

 private:
  Bytes read(uint8_t fc, const Bytes& pdu);
  Bytes write(uint8_t fc, const Bytes& pdu);
  Bytes identify(const Bytes& pdu) const;
  std::vector<uint16_t>& table(Table t) { return tables_[static_cast<size_t>(t)]; }

  std::mutex mu_;
  // Holding, input, coils, discrete; bits as 0 or 1.
  std::array<std::vector<uint16_t>, 4> tables_;
  std::map<uint8_t, uint8_t> exceptions_;
  std::vector<std::string> ident_;  // none: function 43 is unknown
};

// CRC-16/MODBUS as RTU frames carry it (low byte first).
uint16_t crc16(const uint8_t* data, size_t n);
void appendCrc(Bytes& frame);

}  // namespace korvane::sim
