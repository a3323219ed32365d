#pragma once

// The M-Bus client: a serial line through a level converter (mbus+rtu) or a
// transparent TCP gateway (mbus+tcp), the meter operations on top of the
// link (link.hpp), and the secondary-address search. Every public operation
// holds the client's lock for its whole duration and delegates to a
// lower-case twin that runs with the lock held. The operations are written
// once over the link; only the backend under it knows the transport.

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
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
#include "platform/serial_settings.hpp"
#include "proto/client.hpp"
#include "proto/mbus/link.hpp"
#include "proto/mbus/no_answer.hpp"
#include "proto/mbus/secondary.hpp"

namespace korvane::mbus {

class Client final : public proto::Client, public proto::Diagnoser {
 public:
  Client();
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // mbus+rtu:///dev/ttyUSB0?baud=2400&data=8&parity=E&stop=1&timeout=3s or
  // mbus+tcp://host:port?timeout=3s. An open client is closed first. `ctx`
  // bounds the gateway connection attempt.
  using proto::Client::Open;
  Result<> Open(const Context& ctx, const proto::DeviceURI& uri) override;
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
  // Both start reading afresh: a serial line gets a new pump with an empty
  // queue, a gateway drops what its connection holds.
  Result<> StartPipeReader();
  Result<> RestartPipeReader();
  // Drops stale input and sends one short frame.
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
                              const ScanSecondaryCallback& callback,
                              const std::function<void()>& onProbe = {});

 private:
  // Link layer (client.cpp).
  // Releases the port or connection; the link then refuses every exchange.
  void closeLocked();

  // Meter operations (ops.cpp, diagnose.cpp).
  // The wait for one answer of a read: the caller's context, and at most the
  // URI's timeout.
  Context answerContext(const Context& ctx) const;
  Result<proto::Value> readOne(const Context& ctx, const proto::ReadSpec& spec);
  // readOne without the advice for a meter that kept still.
  Result<proto::Value> readAsked(const Context& ctx, const proto::ReadSpec& spec);
  Result<proto::Value> request(const Context& ctx, const proto::ReadSpec& spec,
                               const std::string& type, const Asked& asked);
  // Every telegram of the answer to request `c`: while the records end with
  // DIF 0x1F the next one is requested with the frame count bit toggled (up
  // to 16); a failed one is asked for again once with the bit unchanged.
  // The bytes of all telegrams go to value.Bytes, their records (under the
  // first one's header) to value.Decoded.
  Result<> readTelegrams(const Context& ctx, uint8_t c, const Asked& asked, proto::Value& value);
  ProbeResult probeAddress(const Context& ctx, uint8_t a);
  void initSlaves(const Context& ctx);
  Result<bool> selectDevice(const Context& ctx, const SecondaryAddr& secondary);
  Result<> setPrimaryAddress(const Context& ctx, uint8_t target, int a);

  // Secondary addressing (search.cpp).
  std::pair<SecondaryProbeResult, SecondaryHit> probeSecondary(const Context& ctx,
                                                               std::string_view mask);
  // `maskProbed`: the mask as it stands has been probed already (it collided).
  Result<> scanSecondaryRange(const Context& ctx, size_t depth, std::string mask,
                              const ScanSecondaryCallback& callback, bool maskProbed);

  std::mutex mu_;
  // Told of every probe of the running secondary search, for its progress.
  std::function<void()> onProbe_;
  // What the advice of a wait without answer names.
  Where where_;
  // Whether the last Open was of a serial line: a closed one says "serial port not open".
  bool serialLine_ = false;
  // InterFrameGap, read without the lock; it keeps its value when the client closes.
  std::atomic<Duration::rep> gap_{0};
  Link link_;
};

// A new client, not yet opened.
std::unique_ptr<Client> NewClient();

}  // namespace korvane::mbus
