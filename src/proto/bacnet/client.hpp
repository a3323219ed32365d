#pragma once

// The BACnet/IP client: reads one property of one object per address from
// one device over UDP, and lists the device's objects. Open checks the
// device's I-Am against the URI's device instance before anything is read;
// every confirmed request then goes through the paced, retrying engine.
//
//   bacnet+ip://HOST[:PORT]?device=N[&timeout=3s][&pace=100ms][&retries=2]

#include <cstdint>
#include <deque>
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
#include "proto/bacnet/cov.hpp"
#include "proto/bacnet/discover.hpp"
#include "proto/bacnet/foreign.hpp"
#include "proto/bacnet/rpm.hpp"
#include "proto/bacnet/transactor.hpp"
#include "proto/bacnet/uri.hpp"
#include "proto/client.hpp"

namespace korvane::bacnet {

class Client : public proto::Client {
 public:
  Result<> Close() override;
  using proto::Client::Open;
  Result<> Open(const Context& ctx, const proto::DeviceURI& uri) override;
  // One ReadProperty per spec of kind "bacnet"; Bytes holds the encoded
  // property value, Decoded its application values.
  Result<std::vector<proto::Value>> Read(const Context& ctx,
                                         std::span<const proto::ReadSpec> specs) override;
  // The specs in as few ReadPropertyMultiple requests as the device's
  // maximum APDU allows, each request paced; a device that refuses the
  // service is read one property per request.
  std::vector<proto::Reading> ReadBatch(const Context& ctx, std::span<const proto::ReadSpec> specs,
                                        const proto::BatchPlan& plan) override;
  // WriteProperty without a priority; see WriteProperty.
  Result<> Write(const Context& ctx, const proto::ReadSpec& spec, std::string_view value) override;
  // Writes `value` (encoded by the property's datatype, "null" to
  // relinquish) at `priority` (1-16; none: the device's lowest, 16) and
  // reads the property back, which is what it returns: after a write at a
  // low priority or a relinquish, a present value shows the command that
  // wins.
  Result<proto::Value> WriteProperty(const Context& ctx, const proto::ReadSpec& spec,
                                     std::string_view value, std::optional<uint8_t> priority);

  // Walks the device's object list and reads each object's name, present
  // value and units. Single failures become notes in Skipped; the error
  // says why the walk could not start or was cut short, and the result
  // gathered so far comes with it.
  std::pair<DiscoverResult, std::optional<Error>> Discover(const Context& ctx);

  // Change-of-value notifications, once the client is open. From here on
  // the client keeps the device's notifications to the subscriber process
  // `processID`, also those that arrive while a request waits for its
  // answer, and drops the others (from another device or route, or to
  // another process).
  void KeepNotifications(uint32_t processID);
  // Subscribes that process to unconfirmed notifications of `object` for
  // `lifetimeSeconds` (0: as long as the device keeps it), or cancels the
  // subscription (nullopt). A refusal is the device's Error, Reject or Abort.
  Result<> SubscribeCOV(const Context& ctx, ObjectID object,
                        std::optional<uint32_t> lifetimeSeconds);
  // The next notification kept, waiting for one until the context's
  // deadline (errTimeout then).
  Result<COVNotification> NextNotification(const Context& ctx);
  // The next notification kept, if one is, without waiting.
  std::optional<COVNotification> TakeNotification();
  // Notifications dropped: from elsewhere, unreadable, or past the bound
  // of those kept.
  uint64_t DroppedNotifications() const { return droppedNotifications; }

 private:
  // An I-Am, and the route to the device that sent it (none on the local network).
  struct Heard {
    IAmInfo iam;
    std::optional<NetAddress> source;
  };
  // The device's I-Am (or, from a device that sends none, its identifier).
  Result<Heard> findDevice(const Context& ctx, const platform::Ipv4Addr& remote);
  // `listener`, when there is one, also hears the device's broadcasts.
  Result<Heard> whoIs(const Context& ctx, platform::UdpSocket* listener,
                      const platform::Ipv4Addr& remote);
  Result<Heard> awaitIAm(const Context& ctx, platform::UdpSocket* listener,
                         const platform::Ipv4Addr& remote);
  // `sock` registered with the BBMD of bbmd= as a foreign device.
  Result<ForeignDevice> registerForeign(const Context& ctx, platform::UdpSocket& sock);
  // A negative array index means none.
  Result<ReadPropertyAck> readProperty(const Context& ctx, uint16_t objectType, uint32_t instance,
                                       uint32_t property, int64_t arrayIndex);
  // The object reference of a spec of kind "bacnet".
  Result<ObjectRef> refOf(const proto::ReadSpec& spec) const;
  Result<proto::Value> readSpec(const Context& ctx, const proto::ReadSpec& spec);
  // "read av1: no answer from BACnet device 1234 at host:47808 after 3
  // attempts of 3s: check that it is on line (korvane scan ...) ...".
  Error noAnswer(const proto::ReadSpec& spec, const Error& cause) const;
  // A property that must hold exactly one character string.
  Result<std::string> readString(const Context& ctx, uint16_t objectType, uint32_t instance,
                                 uint32_t property);

  // The walk of Discover into `res`; the error ends it.
  Result<> walk(const Context& ctx, DiscoverResult& res);
  // A text property of the device, empty when the device refuses it.
  Result<std::string> deviceString(const Context& ctx, uint32_t property);
  // Discovery one property per request: object-list element `index`, and
  // an object's name, present value and units. The device's refusals
  // become notes; silence or a refused socket is the error.
  Result<std::optional<ObjectID>> listElement(const Context& ctx, uint64_t index,
                                              std::vector<std::string>& skipped);
  Result<Object> describe(const Context& ctx, ObjectID id, std::vector<std::string>& skipped);

  // Discovery with ReadPropertyMultiple. The device's protocol-services-supported says whether it
  // can.
  Result<bool> supportsReadPropertyMultiple(const Context& ctx);
  // The longest acknowledgement the device may send.
  size_t ackLimit() const;
  // One request, split into halves as long as the device aborts it as too long.
  Result<std::vector<ReadAccessResult>> readMultiple(const Context& ctx,
                                                     std::vector<ReadAccessSpec> specs);
  // Object-list elements from `next` to `count` into `listed`; false, with
  // `next` at the first element not read, once the device refused a request.
  Result<bool> listByRPM(const Context& ctx, uint64_t count, std::vector<ObjectID>& listed,
                         uint64_t& next, std::vector<std::string>& skipped);
  // Describes `ids` in order into `res`; returns how many, fewer when the device refused a request.
  Result<size_t> describeByRPM(const Context& ctx, std::span<const ObjectID> ids,
                               DiscoverResult& res);
  // Closes and forgets the socket and the engine.
  Result<> drop();
  // Keeps `got` when it is a notification for this client.
  void hear(const ApduReceiver::Received& got);

  URIConfig cfg;
  IAmInfo peer;  // what the device said of itself at Open
  std::optional<platform::UdpSocket> conn;
  std::unique_ptr<Transactor> tx;
  std::optional<ForeignDevice> foreign;  // while Open looks for the device through a BBMD
  std::optional<uint32_t> covProcess;    // whose notifications are kept
  std::deque<COVNotification> notifications;
  uint64_t droppedNotifications = 0;
};

std::unique_ptr<Client> NewClient();

// The longest Open and `reads` reads of the device at `uri` can take when
// the device stays silent: every Who-Is, the read of its identifier, and
// every attempt of every read, with their pacing.
Result<Duration> ReadBudget(const proto::DeviceURI& uri, size_t reads);

}  // namespace korvane::bacnet
