#pragma once

// The BACnet/IP client: reads one property of one object per address from
// one device over UDP, and lists the device's objects. Open checks the
// device's I-Am against the URI's device instance before anything is read;
// every confirmed request then goes through the paced, retrying engine.
//
//   bacnet+ip://HOST[:PORT]?device=N[&timeout=3s][&pace=100ms][&retries=2]

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/udp.hpp"
#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/discover.hpp"
#include "proto/bacnet/transactor.hpp"
#include "proto/bacnet/uri.hpp"
#include "proto/client.hpp"

namespace korvane::bacnet {

class Client : public proto::Client {
 public:
  Result<> Close() override;
  Result<> Open(const Context& ctx, std::string_view uri) override;
  // One ReadProperty per spec of kind "bacnet"; Bytes holds the encoded
  // property value, Decoded its application values.
  Result<std::vector<proto::Value>> Read(const Context& ctx,
                                         std::span<const proto::ReadSpec> specs) override;
  // Writing is not supported.
  Result<> Write(const Context& ctx, const proto::ReadSpec& spec, std::string_view value) override;

  // Walks the device's object list and reads each object's name, present
  // value and units. Single failures become notes in Skipped; the error
  // says why the walk could not start or was cut short, and the result
  // gathered so far comes with it.
  std::pair<DiscoverResult, std::optional<Error>> Discover(const Context& ctx);

 private:
  Result<iAmInfo> whoIs(const Context& ctx);
  Result<iAmInfo> awaitIAm(const Context& ctx);
  // A negative array index means none.
  Result<readPropertyAck> readProperty(const Context& ctx, uint16_t objectType, uint32_t instance,
                                       uint32_t property, int64_t arrayIndex);
  // A property that must hold exactly one character string.
  Result<std::string> readString(const Context& ctx, uint16_t objectType, uint32_t instance,
                                 uint32_t property);
  // Closes and forgets the socket and the engine.
  Result<> drop();

  config cfg;
  std::optional<platform::UdpSocket> conn;
  std::unique_ptr<transactor> tx;
};

std::unique_ptr<Client> NewClient();

}  // namespace korvane::bacnet
