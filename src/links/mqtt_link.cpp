/*
 * Keeps one libmosquitto client connected to one of several brokers and tracks which published
 * messages were acknowledged. connectMQTT sets the client up, makes the first connection on the
 * calling thread and then starts the network thread, which drives mosquitto_loop and reconnects.
 * The library's callbacks record message ids, the broker's answer and the session under mu_, and
 * Send, Confirm and awaitConnack work with that state. mu_ is not recursive, so library calls that
 * may run a callback, and calls to LinkEvents, are made without holding it.
 */
#include "links/mqtt_link.hpp"

#include <fmt/format.h>
#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/duration.hpp"
#include "base/text.hpp"

namespace korvane::links {

namespace {

// How long one broker has to accept a connection.
constexpr Duration connectWait = std::chrono::seconds(5);
// How long the network thread waits for traffic before it looks at keepalive and stopping.
constexpr int loopWaitMs = 100;
// The pause after a lost connection, and between two rounds of the brokers
// that all failed, doubled after each such round up to the bound.
constexpr Duration reconnectPause = std::chrono::seconds(1);
constexpr Duration maxReconnectPause = std::chrono::seconds(30);
// The largest payload MQTT can carry (its remaining length holds at most
// 268435455 bytes, topic and header included).
constexpr size_t maxPayloadBytes = 268'435'455 - 65'535 - 4;
// How long stopping waits for the broker to take "offline" and the goodbye.
constexpr Duration closeWait = std::chrono::seconds(1);
constexpr std::string_view online = "online";
constexpr std::string_view offline = "offline";

// The library's account of a failure; for a failed system call, the system's.
Error mosqError(int rc) {
  // Only this code leaves its cause in errno, which later calls may overwrite, so convert a
  // failure soon after it happens.
  if (rc == MOSQ_ERR_ERRNO) return Error(std::strerror(errno));
  return Error(mosquitto_strerror(rc));
}

std::once_flag libraryReady;

}  // namespace

MqttLink::MqttLink(MqttSettings settings) : settings_(std::move(settings)) {}

MqttLink::~MqttLink() {
  // Close joins the network thread, which must be out of mosquitto_loop before the client is
  // destroyed.
  Close();
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

// Must run once before the first connect: the will, the credentials and TLS all take part in
// connecting. `this` comes back to the static callbacks as `self`, so the link must stay at its
// address.
Result<> MqttLink::setUp() {
  mosq_ = mosquitto_new(settings_.clientID.c_str(), true, this);
  if (mosq_ == nullptr) return fail(Error(std::strerror(errno)));
  const MqttSettings& s = settings_;
  // The library has to know that other threads publish while the link runs mosquitto_loop in a
  // thread of its own.
  int rc = mosquitto_threaded_set(mosq_, true);
  if (rc == MOSQ_ERR_SUCCESS) {
    rc = mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  }
  if (rc == MOSQ_ERR_SUCCESS) {
    rc = mosquitto_will_set(mosq_, s.statusTopic.c_str(), static_cast<int>(offline.size()),
                            offline.data(), 1, true);
  }
  if (rc == MOSQ_ERR_SUCCESS && !s.user.empty()) {
    rc = mosquitto_username_pw_set(mosq_, s.user.c_str(), s.password.c_str());
  }
  if (rc != MOSQ_ERR_SUCCESS) return fail(mosqError(rc));
  if (s.tls) {
    // An empty setting must reach the library as null, or "" would be taken for a file name.
    const auto orNull = [](const std::string& t) { return t.empty() ? nullptr : t.c_str(); };
    if (s.caFile.empty()) rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (rc == MOSQ_ERR_SUCCESS) {
      // mosquitto_tls_set wants a CA file or a CA directory, so without a file the directory is
      // given.
      rc = mosquitto_tls_set(mosq_, orNull(s.caFile), s.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                             orNull(s.certFile), orNull(s.keyFile), nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      return fail(errorf("mqtt tls (ca_file {}, cert_file {}, key_file {}): {}", quote(s.caFile),
                         quote(s.certFile), quote(s.keyFile), mosqError(rc).message()));
    }
  }
  mosquitto_connect_callback_set(mosq_, onConnect);
  mosquitto_disconnect_callback_set(mosq_, onDisconnect);
  mosquitto_publish_callback_set(mosq_, onPublish);
  mosquitto_message_callback_set(mosq_, onMessage);
  return {};
}

Result<> MqttLink::awaitConnack(const Context& ctx) {
  for (;;) {
    const int rc = mosquitto_loop(mosq_, loopWaitMs, 1);
    {
      const std::lock_guard lock(mu_);
      // The answer is looked at before `rc`, because a refusal may end the loop with an error too,
      // and the broker's reason says more. -1 means no answer yet.
      if (connack_ == 0) return {};
      if (connack_ > 0) return fail(Error(mosquitto_connack_string(connack_)));
    }
    if (rc != MOSQ_ERR_SUCCESS) return fail(mosqError(rc));
    TRY(ctx.err());
  }
}

Result<> MqttLink::connectFirst(const Context& ctx) {
  Error last("no broker");
  for (size_t tried = 0; tried < settings_.brokers.size(); ++tried, nextBroker()) {
    {
      const std::lock_guard lock(mu_);
      // Clears the answer of the try before; a 0 left from an earlier connection would pass for
      // success at once.
      connack_ = -1;
    }
    const MqttBroker& b = settings_.brokers[current_];
    const int rc =
        mosquitto_connect_async(mosq_, b.host.c_str(), b.port, settings_.keepaliveSeconds);
    auto connected = rc == MOSQ_ERR_SUCCESS ? awaitConnack(ctx.withTimeout(connectWait))
                                            : Result<>(fail(mosqError(rc)));
    // Returning here skips nextBroker, so current_ stays on the broker that accepted.
    if (connected) return {};
    last = connected.error();
    // Tests the caller's context, not the one with the time limit: a slow broker leads to the
    // next, a stop ends the round.
    if (ctx.done()) break;
  }
  return fail(last);
}

void MqttLink::run() {
  const Context& ctx = stop_.first;
  while (!ctx.done()) {
    if (mosquitto_loop(mosq_, loopWaitMs, 1) == MOSQ_ERR_SUCCESS) continue;
    // A clean disconnect also ends the loop with an error; while closing, that must not start a
    // reconnection.
    if (closing_) return;
    // The lost broker is tried last. With three brokers and number 1 lost, the round goes 2, 0, 1,
    // and a failed round ends at 2 again, ready for the next.
    nextBroker();
    if (!reconnect(ctx)) return;
  }
}

bool MqttLink::reconnect(const Context& ctx) {
  // The pause comes before each round, the first included: 1, 2, 4, 8, 16, then 30 seconds, as 32
  // is over the bound.
  for (Duration pause = reconnectPause;; pause = std::min(pause * 2, maxReconnectPause)) {
    if (!ctx.sleep(pause)) return false;
    auto connected = connectFirst(ctx);
    if (connected) return true;
    if (ctx.done()) return false;
    if (poll::LinkEvents* events = events_; events != nullptr) {
      events->LinkFailed(
          wrapf(connected.error(), "cannot connect again to {}", settings_.shownURLs));
    }
  }
}

std::string MqttLink::ConnectedURL() const {
  return connected_ ? settings_.brokers[current_].shown : std::string();
}

Result<> MqttLink::Check(std::string_view subject, size_t payloadBytes) const {
  TRY(poll::checkMQTTTopic(subject));
  // The bound is 268435455 - 65535 - 4 = 268369916 bytes, leaving room for the longest topic, its
  // two length bytes and a two-byte packet id. A size within it also fits the int that Send passes
  // on.
  if (payloadBytes > maxPayloadBytes) {
    return fail(errorf("mqtt cannot carry a message of {} bytes (at most {})", payloadBytes,
                       maxPayloadBytes));
  }
  return {};
}

Result<> MqttLink::Send(const poll::Outgoing& m) {
  if (!connected_) return fail(Error("not connected"));
  int mid = 0;
  const int rc =
      mosquitto_publish(mosq_, &mid, m.subject.data(), static_cast<int>(m.payload.size()),
                        m.payload.data(), settings_.qos, m.retain == Retain::yes);
  if (rc != MOSQ_ERR_SUCCESS) return fail(mosqError(rc));
  const std::lock_guard lock(mu_);
  // The acknowledgement may arrive before this line. onPublish then found no such id in waiting_
  // and put it in early_, so it is removed there and not waited for.
  if (early_.erase(mid) == 0) waiting_.insert(mid);
  return {};
}

Result<> MqttLink::Confirm(const Context& ctx, Duration timeout) {
  const uint64_t session = session_;
  const TimePoint until = Clock::now() + timeout;
  std::unique_lock lock(mu_);
  while (!waiting_.empty()) {
    if (session_ != session || !connected_) return fail(Error("connection lost"));
    TRY(ctx.err());
    if (Clock::now() >= until) {
      return fail(errorf("no acknowledgement within {}", formatDuration(timeout)));
    }
    // Cancelling `ctx` does not notify changed_, so the wait is cut into slices of 100 ms to
    // notice it.
    changed_.wait_for(lock, std::chrono::milliseconds(loopWaitMs));
  }
  return {};
}

void MqttLink::publishStatus(std::string_view status) {
  int mid = 0;
  if (mosquitto_publish(mosq_, &mid, settings_.statusTopic.c_str(), static_cast<int>(status.size()),
                        status.data(), 1, true) != MOSQ_ERR_SUCCESS) {
    return;  // the next connect announces the state again
  }
  const std::lock_guard lock(mu_);
  // The status message is tracked like any other, which is what lets Close wait for "offline"
  // through Confirm.
  if (early_.erase(mid) == 0) waiting_.insert(mid);
}

void MqttLink::SetEvents(poll::LinkEvents& events) {
  // Stored before connected_ is read, while onConnect sets connected_ before it reads events_.
  // Whichever thread comes second sees the other's write, so the subscriptions are made at least
  // once.
  events_ = &events;
  // Had the first connect come first, its subscriptions wait for this.
  if (connected_) subscribe();
}

void MqttLink::subscribe() {
  for (const std::string& topic : settings_.subscriptions) {
    // A refused subscription costs what arrives there; the next connect tries again.
    mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1);
  }
}

void MqttLink::Close() {
  // Only the first call goes on. Setting closing_ first also keeps the callbacks from reporting
  // the wanted disconnect as a lost link.
  if (mosq_ == nullptr || closing_.exchange(true)) return;
  if (connected_) {
    publishStatus(offline);
    discardResult(Confirm(Context::background(), closeWait),
                  "closing either way: the wait only gives the offline status its chance");
    // Comes after the wait, and the network thread is still running, since it handles the
    // acknowledgement and the disconnect. Stopping it earlier would leave both waits to run out.
    mosquitto_disconnect(mosq_);
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, closeWait, [this] { return !connected_; });
  }
  stop_.second();
  if (network_.joinable()) network_.join();
}

void MqttLink::onConnect(mosquitto*, void* self, int rc) {
  auto* l = static_cast<MqttLink*>(self);
  {
    const std::lock_guard lock(l->mu_);
    // Recorded for a refusal as well, so that awaitConnack can report the reason.
    l->connack_ = rc;
    if (rc == 0) {
      l->waiting_.clear();
      l->early_.clear();
      ++l->session_;
      l->connected_ = true;
    }
    l->changed_.notify_all();
  }
  if (rc != 0) return;
  // Needs the block above to have released mu_, which publishStatus takes itself.
  l->publishStatus(online);
  if (l->events_ != nullptr) l->subscribe();
  if (poll::LinkEvents* events = l->events_; !l->closing_ && events != nullptr) events->LinkBack();
}

void MqttLink::onDisconnect(mosquitto*, void* self, int) {
  auto* l = static_cast<MqttLink*>(self);
  bool was = false;
  {
    const std::lock_guard lock(l->mu_);
    // Only a connection that was up counts as lost, so failed tries to reconnect raise no further
    // LinkLost. session_ goes 1 at the first connect, 2 at the loss, 3 at the return.
    was = l->connected_.exchange(false);
    if (was) ++l->session_;
    l->waiting_.clear();
    l->early_.clear();
    l->changed_.notify_all();
  }
  if (poll::LinkEvents* events = l->events_; was && !l->closing_ && events != nullptr) {
    events->LinkLost();
  }
}

void MqttLink::onPublish(mosquitto*, void* self, int mid) {
  auto* l = static_cast<MqttLink*>(self);
  const std::lock_guard lock(l->mu_);
  if (l->waiting_.erase(mid) == 0) l->early_.insert(mid);
  l->changed_.notify_all();
}

void MqttLink::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* l = static_cast<MqttLink*>(self);
  poll::LinkEvents* events = l->events_;
  // A negative length would become a huge size_t in the view below.
  if (l->closing_ || events == nullptr || message->payloadlen < 0) return;
  // The payload view points into the library's message, which lasts only until this callback
  // returns.
  events->Received(message->topic, std::string_view(static_cast<const char*>(message->payload),
                                                    static_cast<size_t>(message->payloadlen)));
}

Result<std::unique_ptr<poll::Link>> connectMQTT(const MqttSettings& settings) {
  // The library must be initialised before the first mosquitto_new, and call_once keeps links made
  // at the same time from doing it twice.
  std::call_once(libraryReady, [] { mosquitto_lib_init(); });
  auto link = std::make_unique<MqttLink>(settings);
  TRY(link->setUp());
  if (auto ok = link->connectFirst(Context::background()); !ok) {
    return fail(wrapf(ok.error(), "mqtt connect {}", settings.shownURLs));
  }
  // Started only now because connectFirst drives mosquitto_loop itself, and two threads must not
  // run it for one client. The raw pointer stays valid as the unique_ptr is moved, and Close joins
  // the thread before the link goes.
  link->network_ = std::thread([l = link.get()] { l->run(); });
  return link;
}

}  // namespace korvane::links
