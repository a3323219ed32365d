// Change-of-value subscriptions of the BACnet client, and the
// notifications they bring.

#include "proto/bacnet/client.hpp"
#include "proto/bacnet/debug.hpp"
#include "proto/objectref.hpp"

namespace korvane::bacnet {

namespace {

// Notifications kept that nobody took yet; past it the oldest go, so that a
// flood costs no more than this.
constexpr size_t keptNotifications = 1024;

}  // namespace

// To be called after Open, and again after each new Open: the callback sits on `tx`, and Open
// builds a fresh one without it. The callback holds `this`, so notifications that arrive during a
// request end up in this client's queue.
void Client::KeepNotifications(uint32_t processID) {
  covProcess = processID;
  if (tx) tx->setUnsolicited([this](const ApduReceiver::Received& got) { hear(got); });
}

void Client::hear(const ApduReceiver::Received& got) {
  auto n = decodeCOVNotification(got.apdu);
  if (n && !*n) return;  // another unconfirmed service: an I-Am, say
  if (!n) {
    ++droppedNotifications;
    debugf("drop bad cov notification: {}", n.error());
    return;
  }
  const COVNotification& heard = **n;
  // All three must match: the subscriber process, the device found at Open, and the route to it.
  // The same instance number heard through another router is therefore dropped. `tx` must be set
  // here, as it is for both callers.
  if (!covProcess || heard.processID != *covProcess ||
      heard.device.Instance != peer.device.Instance || got.source != tx->route()) {
    ++droppedNotifications;
    debugf("drop cov notification of device {} for process {} (want device {}, process {})",
           heard.device.Instance, heard.processID, peer.device.Instance, covProcess.value_or(0));
    return;
  }
  // With 1024 waiting, the oldest makes room for the new one and counts as dropped, so a slow
  // reader loses history and not the latest state.
  if (notifications.size() >= keptNotifications) {
    notifications.pop_front();
    ++droppedNotifications;
  }
  notifications.push_back(std::move(**n));
}

Result<> Client::SubscribeCOV(const Context& ctx, ObjectID object,
                              std::optional<uint32_t> lifetimeSeconds) {
  // The request carries the process identifier, so KeepNotifications has to come before the first
  // subscription.
  if (!tx || !covProcess) return fail(errorf("client not open for notifications"));
  const std::string what =
      fmt::format("{} {}", lifetimeSeconds ? "subscribecov" : "cancel subscribecov",
                  objectText(object.Type, object.Instance));
  auto reply = tx->request(ctx, [&](uint8_t invokeID) {
    return encodeSubscribeCOV(invokeID, *covProcess, object, lifetimeSeconds);
  });
  if (!reply) return fail(wrapf(reply.error(), "{}", what));
  if (pduType(*reply) != PduType::SimpleAck || reply->size() < 3 ||
      (*reply)[2] != serviceSubscribeCOV) {
    return fail(
        errorf("{}: the device answered with something else than its acknowledgement "
               "(pdu type 0x{:02x})",
               what, (*reply)[0] & 0xF0));
  }
  return {};
}

std::optional<COVNotification> Client::TakeNotification() {
  if (notifications.empty()) return std::nullopt;
  COVNotification n = std::move(notifications.front());
  notifications.pop_front();
  return n;
}

Result<COVNotification> Client::NextNotification(const Context& ctx) {
  if (!tx) return fail(errorf("client not open"));
  if (notifications.empty()) {
    // The receiver gets no practical time limit of its own; the context's deadline or cancellation
    // is what ends the wait.
    ApduReceiver rx(ctx, *conn, Duration::max());
    // One datagram may not be enough, since hear drops what is not meant for this client. The loop
    // runs until something is kept, which is why the result can be dereferenced below.
    while (notifications.empty()) {
      const ApduReceiver::Received got = TRY(rx.next());
      if (!got.apdu.empty() && pduType(got.apdu) == PduType::UnconfirmedRequest) hear(got);
    }
  }
  return *TakeNotification();
}

}  // namespace korvane::bacnet
