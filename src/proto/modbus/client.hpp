#pragma once

// The Modbus client: Modbus TCP (MBAP) and Modbus RTU (serial, CRC-16)
// backends behind the common client contract, plus the unit probe that the
// RTU scan uses. One lock serialises Open, Close, every exchange and every probe, so
// requests never interleave on the wire.
//
//   modbus+tcp://HOST:PORT[?unit=N&timeout=D]
//   modbus+rtu:///DEVICE[?baud=9600&data=8&parity=N|E|O&stop=1|2&unit=N&timeout=D]
//   modbus+rtu+tcp://HOST:PORT[?unit=N&timeout=D]   (RTU frames through a converter)

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/serial.hpp"
#include "platform/tcp.hpp"
#include "proto/addr.hpp"
#include "proto/client.hpp"
#include "proto/modbus/backend.hpp"
#include "proto/modbus/exception.hpp"
#include "proto/modbus/ident.hpp"
#include "proto/modbus/merge.hpp"
#include "proto/modbus/pdu.hpp"

namespace korvane::modbus {

class Client : public proto::Client {
 public:
  // Lists the system's serial ports for the message of a failed open.
  using PortLister = std::function<std::vector<std::string>()>;

  explicit Client(PortLister listPorts = platform::listSerialPorts);
  ~Client() override;

  using proto::Client::Open;
  Result<> Open(const Context& ctx, const proto::DeviceURI& uri) override;
  Result<> Close() override;
  // Coils and discrete inputs (functions 1, 2), holding and input registers
  // (3, 4); registers decode by the spec's format.
  Result<std::vector<proto::Value>> Read(const Context& ctx,
                                         std::span<const proto::ReadSpec> specs) override;
  // The addresses of one table that overlap, touch or lie at most the URI's
  // merge_gap apart are read with one request; a merged request that gets
  // an exception is asked address by address, and the plan's memory keeps
  // it from being merged again. After a request whose last attempt timed
  // out (or a gateway's "unit unreachable") the client asks the unit
  // nothing more: its other addresses fail at once with that error, until
  // the next Open. Exceptions 1, 2 and 3 (and 10, 11) are not retried.
  std::vector<proto::Reading> ReadBatch(const Context& ctx, std::span<const proto::ReadSpec> specs,
                                        const proto::BatchPlan& plan) override;
  // Coils (5, or 15 for several bits) and holding registers (6, or 16 for
  // the 32-bit formats). A device that answers a single write with Illegal
  // Function gets the same value once more through the multiple write.
  Result<> Write(const Context& ctx, const proto::ReadSpec& spec, std::string_view value) override;

  // The device identification (function 43/14): the basic objects, then
  // the regular ones where the device has them, following "more follows"
  // for at most 8 pages each.
  Result<IdentObjects> ReadIdentification(const Context& ctx);

  // ReadIdentification of another unit on the open line or gateway, as
  // scan asks each unit it found.
  Result<IdentObjects> IdentifyUnit(const Context& ctx, uint8_t unit);

  // True when the URI names unit 0, the broadcast address: writes go out
  // with no reply awaited, and nothing can be read.
  bool IsBroadcast() const { return unit == 0; }

  // Sends "read holding register 0" to `unit` on the open serial port and
  // classifies what comes back within `timeout`. Never fails.
  ProbeStatus ProbeUnit(const Context& ctx, uint8_t unit, Duration timeout);

 private:
  // One request PDU out, one reply PDU back (function byte first, the
  // exception bit possibly set), over whichever backend is open.
  Result<std::vector<uint8_t>> exchange(const Context& ctx, std::span<const uint8_t> pdu);
  // One request PDU out to every unit; none answers.
  Result<> broadcast(const Context& ctx, std::span<const uint8_t> pdu);
  Result<std::unique_ptr<Backend>> openRTU(const proto::DeviceURI& uri, uint8_t unit,
                                           Duration timeout);
  Result<std::unique_ptr<Backend>> openRTUOverTCP(const Context& ctx, const addr::ModbusURI& u);
  Result<> closeLocked();

  // The "ident" address of a batch into `reading`.
  void readIdent(const Context& ctx, const proto::ReadSpec& spec, const proto::BatchPlan& plan,
                 proto::Reading& reading);
  Result<std::vector<uint8_t>> readRegisters(const Context& ctx, uint8_t fc, uint16_t addr,
                                             uint16_t count);
  Result<> writeCoils(const Context& ctx, const proto::ReadSpec& spec, std::string_view value);
  Result<> writeRegisters(const Context& ctx, const proto::ReadSpec& spec, std::string_view value);
  // Sends one write request and checks the device's echo.
  Result<> send(const Context& ctx, const WriteRequest& req);

  std::mutex mu;
  std::unique_ptr<Backend> link;
  PortLister listPorts;
  uint16_t mergeGap = 0;        // the URI's merge_gap
  uint8_t unit = 1;             // the URI's unit
  std::optional<Error> silent;  // the timeout of a unit that stopped answering
};

// What a read of `spec` asks for: its function, first register or bit, and
// count (a two-register format's default count is 2, else 1).
Result<Range> rangeOf(const proto::ReadSpec& spec);

// The value of `spec` read as `bytes`: registers decode by the spec's format.
Result<proto::Value> valueOf(const proto::ReadSpec& spec, std::vector<uint8_t> bytes);

// A unit that did not answer at all within `timeout` at `where` (the host
// and port or the serial device): what to check, and that scan finds the
// units. `cause` (the timeout) stays in the chain.
Error noAnswer(uint8_t unit, std::string_view where, Duration timeout, const Error& cause);

// Why a read of unit 0 is refused.
Error broadcastReadError();

// True when `err` says the unit did not answer: a timeout, or a gateway's
// exception 10 or 11 (no path to the unit, the unit did not respond).
bool isUnitSilent(const Error& err);

// A new client with nothing open; everything it needs comes from the URI at Open.
std::unique_ptr<Client> NewClient();

// Fills `buffer` from the connection or fails with the connection's error;
// a device that hung up is named as such.
Result<> readFullWithCtx(const Context& ctx, platform::TcpConn& conn, std::span<uint8_t> buffer);

}  // namespace korvane::modbus
