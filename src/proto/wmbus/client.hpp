#pragma once

// The wireless M-Bus client: a receiver (a USB stick or a file of
// telegrams), the keys of the meters, and the telegrams it hears taken
// apart. Meters are not asked: they send when they send, so reading one
// means waiting for its next telegram.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "proto/client.hpp"
#include "proto/wmbus/keys.hpp"
#include "proto/wmbus/receiver.hpp"
#include "proto/wmbus/telegram.hpp"

namespace korvane::wmbus {

// One telegram as it was heard and what it held.
struct Reception {
  wmbus::Heard Heard;
  // What it held; an error when not even its link layer could be read.
  Result<Telegram> Got = fail(Error("not heard"));

  // The sender's ID ("" when its link layer could not be read).
  const std::string& ID() const;
  // The meter the data is of.
  const std::string& MeterID() const;
  // The "wmbus" object of a reading: mode, format, security, access number,
  // RSSI, "encrypted", and why there are no records.
  void writeJSON(json::Writer& w) const;
};

class Client : public proto::Client {
 public:
  // keys= (the key file) and the receiver of the URI.
  Result<> Open(const Context& ctx, const proto::DeviceURI& uri) override;
  using proto::Client::Open;
  Result<> Close() override;

  // The next telegram heard, taken apart; nullopt when a file ended.
  Result<std::optional<Reception>> Listen(const Context& ctx);

  // For each wmbus/<id>: that meter's next telegram, decoded (one heard
  // since the last Read while waiting for another meter counts). A telegram
  // that cannot be decoded fails with the reason; so does a file that ends
  // without one.
  Result<std::vector<proto::Value>> Read(const Context& ctx,
                                         std::span<const proto::ReadSpec> specs) override;
  Result<> Write(const Context& ctx, const proto::ReadSpec& spec, std::string_view value) override;

  // Frames or lines the receiver refused.
  size_t Rejected() const { return receiver_ ? receiver_->Rejected() : 0; }
  // Whether the input ends by itself (a file).
  bool Finite() const { return receiver_ && receiver_->Finite(); }
  const std::string& Source() const { return source_; }

 private:
  // The next reception of meter `id`: one heard already, else the next.
  Result<Reception> receptionOf(const Context& ctx, const std::string& id);

  std::unique_ptr<Receiver> receiver_;
  std::map<std::string, Reception> heard_;  // the last of each meter not read yet
  std::optional<KeyRing> keys_;
  DecodeState state_;
  std::string source_;
};

std::unique_ptr<proto::Client> NewClient();

// The value of a decoded telegram, as cat and poll see it.
proto::Value readingOf(const proto::ReadSpec& spec, const Reception& r);

}  // namespace korvane::wmbus
