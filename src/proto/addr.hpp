#pragma once

// The address grammar users write on the command line, in poll
// configurations and in profiles, and the Modbus device URIs:
//
//   KIND/ADDR[:COUNT][@FORMAT]       coil, discrete, holding, input, mbus ("$" may stand for "@")
//   mbus/sec:ID[.MFR.VER.MED][@FORMAT]
//   bacnet/OBJTYPEINSTANCE[.PROPERTY]  or  bacnet/TYPE:INSTANCE[.PROPERTY]
//   wmbus/ID                         a wireless meter's 8-digit ID (held in Secondary)
//
// Pure text processing; errors say exactly what is wrong.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "proto/client.hpp"

namespace korvane::addr {

// Also refuses what no device of the address's protocol answers: Modbus
// formats and kinds that do not go together, counts past one request, a
// format of the other protocol.
Result<proto::ReadSpec> ParseReadSpec(std::string_view text);

// Fails when `spec`'s kind is not read over `scheme` (mbus/5 on modbus+tcp).
Result<> CheckForScheme(std::string_view scheme, const proto::ReadSpec& spec);

// For an address of 40001 and above (30001, 10001 ...) that looks like the
// 1-based notation of old manuals, "(addresses are 0-based: 40001 in the
// 1-based 4xxxx notation is holding/0)"; else "".
std::string ZeroBasedHint(std::string_view kind, uint64_t addr);

// What a Modbus URI names.
struct ModbusURI {
  std::string Network;  // "rtu", "tcp" or "rtu+tcp"
  std::string Address;  // TCP "host:port", or the serial device path
  uint8_t Unit = 1;
  Duration Timeout = std::chrono::seconds(3);
  uint16_t MergeGap = 0;  // unused registers or bits one request may bridge
};

// modbus+tcp://HOST:PORT[?unit=N&timeout=D&merge_gap=N], modbus+rtu:///DEVICE[?...]
// or modbus+rtu+tcp://HOST:PORT[?...].
Result<ModbusURI> ParseURI(const proto::DeviceURI& uri);

}  // namespace korvane::addr
