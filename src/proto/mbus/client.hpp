#pragma once

// The M-Bus client: a serial line through a level converter (mbus+rtu) or a
// transparent TCP gateway (mbus+tcp), the meter operations on top of the
// link layer, and the secondary-address search. Every public operation holds
// the client's lock for its whole duration and delegates to a lower-case
// twin that runs with the lock held.
//
// On a serial line a byte pump reads the port all the time; every exchange
// empties its queue before it sends, and judges by what else arrives after
// an answer whether more than one meter answered.

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "platform/serial.hpp"
#include "platform/tcp.hpp"
#include "proto/client.hpp"
#include "proto/mbus/conn_reader.hpp"
#include "proto/mbus/echo.hpp"
#include "proto/mbus/pump.hpp"
#include "proto/mbus/secondary.hpp"

namespace korvane::mbus {

class Client final : public proto::Client, public proto::Diagnoser {
 public:
  Client() = default;
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // mbus+rtu:///dev/ttyUSB0?baud=2400&data=8&parity=E&stop=1&timeout=3s or
  // mbus+tcp://host:port?timeout=3s. An open client is closed first. `ctx`
  // bounds the gateway connection attempt.
  Result<> Open(const Context& ctx, std::string_view uri) override;
  // Stops the pump and releases the port or connection; always succeeds.
  Result<> Close() override;

  // Reads each spec in order (request types ud2, ud1, nke; by primary or
  // secondary address). Each answer is awaited within the context and the
  // client's timeout (the URI's timeout=) alike.
  Result<std::vector<proto::Value>> Read(const Context& ctx,
                                         std::span<const proto::ReadSpec> specs) override;
  // Always "mbus write not implemented".
  Result<> Write(const Context& ctx, const proto::ReadSpec& spec, std::string_view value) override;

  // The link test: SND_NKE to "primary" (uint8_t), then REQ_UD2. Everything
  // the caller needs is in the result; the second member is never set.
  std::pair<proto::DiagnosticResult, std::optional<Error>> Diagnose(
      const Context& ctx, const std::map<std::string, std::any>& params) override;

  // --- link layer ---

  // The read timeout of an exchange; also the read timeout of an open port.
  void SetTimeout(Duration d);
  // The pause between exchanges: 99 bit times (at least 20 ms) on a serial
  // line, 0 on a gateway. Needs no lock.
  Duration InterFrameGap() const;
  // Changes the settings of the open serial port in place; the pump keeps running.
  Result<> ReconfigureSerial(int baud, int dataBits, platform::Parity parity,
                             platform::StopBits stopBits);
  // Discards what waits in the serial port's buffers (nothing on a gateway).
  Result<> FlushBuffers();
  // Both replace the pump (and its queue) with a new one.
  Result<> StartPipeReader();
  Result<> RestartPipeReader();
  Result<> SendShort(const Context& ctx, uint8_t c, uint8_t a);
  // True when the next byte is the acknowledgement E5.
  Result<bool> ReadAck(const Context& ctx);

  // --- meter operations ---

  // SND_NKE to `a`: found, nobody, or a collision (a garbled answer, or
  // more than one byte within the inter-frame gap).
  ProbeResult ProbeAddress(const Context& ctx, uint8_t a);
  // SND_NKE to both broadcast addresses; nothing is awaited.
  void InitSlaves(const Context& ctx);
  // Sends the selection; true when the meter acknowledged it with E5.
  Result<bool> SelectDevice(const Context& ctx, const SecondaryAddr& secondary);
  // Gives the meter selected by secondary address the primary address `a` (1-250).
  Result<> SetPrimaryAddress(const Context& ctx, int a);
  // The same for the meter that answers at primary address `current` (0-250):
  // the change goes to that address, so it reaches that meter only.
  Result<> SetPrimaryAddressAt(const Context& ctx, uint8_t current, int a);

  // --- secondary addressing ---

  // One probe of a 16-character mask; the hit is filled for ProbeFound only.
  std::pair<SecondaryProbeResult, SecondaryHit> ProbeSecondary(const Context& ctx,
                                                               std::string_view mask);
  // The depth-first wildcard search from digit position `depth` (0 for all),
  // calling `callback` for each meter in the order found. The lock is held
  // for the whole search; the callback must not use this client.
  Result<> ScanSecondaryRange(const Context& ctx, size_t depth, std::string_view mask,
                              const ScanSecondaryCallback& callback);

 private:
  enum class Network { None, Rtu, Tcp };

  // Link layer (link.cpp).
  void closeLocked();
  Result<> startPipeReader();
  void stopPipeReader();
  Result<> sendShort(const Context& ctx, uint8_t c, uint8_t a);
  Result<> sendLong(const Context& ctx, uint8_t c, uint8_t a, uint8_t ci,
                    std::span<const uint8_t> data);
  Result<> writeAll(const Context& ctx, std::span<const uint8_t> frame);
  // The source of received bytes with its wait armed, and the context the
  // wait runs under.
  Result<std::pair<ByteSource*, Context>> reader(const Context& ctx);
  void setDeadline(const Context& ctx);
  Result<bool> readAck(const Context& ctx);
  Result<uint8_t> readAckByte(const Context& ctx);
  Result<std::vector<uint8_t>> readLong(const Context& ctx);
  // Empties the pump's queue (on a gateway: what the connection holds); yields the count.
  size_t drain();
  Duration interFrameGapOrDefault() const;
  // A pause that runs its full length whatever the context: what arrives
  // during it decides whether more than one meter answered. Adds to settled_.
  void settle(Duration d);
  // The outcome of a probe whose frame could not be sent: time that ran out
  // is no answer, anything else an error.
  static ProbeResult sendFailure(const Context& ctx);

  // The meter a request goes to: a primary address, or 253 with the selection sent before.
  struct Asked {
    uint8_t target = 0;
    std::optional<std::array<uint8_t, 8>> selection;
    std::string selectionText;  // as the user wrote it
  };

  // Meter operations (ops.cpp, diagnose.cpp).
  // The wait for one answer of a read: the caller's context, and at most the
  // URI's timeout.
  Context answerContext(const Context& ctx) const;
  Result<proto::Value> readOne(const Context& ctx, const proto::ReadSpec& spec);
  Result<proto::Value> request(const Context& ctx, const proto::ReadSpec& spec,
                               const std::string& type, const Asked& asked);
  // Every telegram of the answer to request `c`: while the records end with
  // DIF 0x1F the next one is requested with the frame count bit toggled (up
  // to 16); a failed one is asked for again once with the bit unchanged.
  // The bytes of all telegrams go to value.Bytes, their records (under the
  // first one's header) to value.Decoded.
  Result<> readTelegrams(const Context& ctx, uint8_t c, const Asked& asked, proto::Value& value);
  Result<std::vector<uint8_t>> requestTelegram(const Context& ctx, uint8_t c, const Asked& asked);
  // Refuses an answer from another meter than the one asked: "answer from
  // primary address 9, expected 5", "answer from 87654321.XYZ.01.07,
  // selected 12345678.FFFF.FF.FF".
  static Result<> checkAnswerFrom(std::span<const uint8_t> frame, const Asked& asked);
  ProbeResult probeAddress(const Context& ctx, uint8_t a);
  void initSlaves(const Context& ctx);
  Result<bool> selectDevice(const Context& ctx, const SecondaryAddr& secondary);
  Result<> setPrimaryAddress(const Context& ctx, uint8_t target, int a);
  bool trySendNKE(const Context& ctx, uint8_t a);
  Result<std::vector<uint8_t>> tryRequestUD2(const Context& ctx, uint8_t a);

  // Secondary addressing (search.cpp).
  SecondaryProbeResult selectSecondaryMask(const Context& ctx, std::string_view mask);
  std::pair<SecondaryProbeResult, SecondaryHit> probeSecondary(const Context& ctx,
                                                               std::string_view mask);
  // `maskProbed`: the mask as it stands has been probed already (it collided).
  Result<> scanSecondaryRange(const Context& ctx, size_t depth, std::string mask,
                              const ScanSecondaryCallback& callback, bool maskProbed);

  std::mutex mu_;
  // Read without the lock by InterFrameGap.
  std::atomic<Network> netw_{Network::None};
  std::atomic<int> baud_{0};
  std::string addr_;
  Duration timeout_{};
  // The time all pauses of settle() took, so an operation can leave them out of its time limit.
  Duration settled_{};
  // Declared before what refers to them, so they are destroyed last.
  std::optional<platform::TcpConn> conn_;
  std::optional<platform::SerialPort> port_;
  std::unique_ptr<ConnReader> br_;
  std::unique_ptr<PipeReader> pipeRd_;
  // Every read goes through it, on a serial line and through a gateway.
  EchoCancel echo_;
};

// A new client, not yet opened.
std::unique_ptr<Client> NewClient();

}  // namespace korvane::mbus
