#include "links/nats_link.hpp"

#include <fmt/format.h>
#include <nats/nats.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <random>
#include <vector>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "links/nkey.hpp"
#include "poll/env.hpp"
#include "poll/split.hpp"
#include "poll/subject.hpp"

namespace korvane::links {

namespace {

constexpr int clientBufferBytes = 64 << 10;
// A server that leaves this many pings unanswered is taken for hung.
constexpr int maxPingsOut = 2;
// A confirmation waits in slices, so that stopping never waits long.
constexpr int64_t confirmSliceMs = 200;
// How long closing waits for the client's last call back; it comes at once.
constexpr auto closedWait = std::chrono::seconds(2);
// The pause before the first try to connect again after the client gave
// up, doubled after every failed try up to the bound.
constexpr Duration firstReconnectPause = std::chrono::seconds(1);
constexpr Duration maxReconnectPause = std::chrono::seconds(30);
// A message may be sent again an ack wait after it was first sent, plus the
// pause before a batch goes again (up to 8s) and the time to reach another
// server of the list: a stream must keep the ids longer than that to drop
// the copies.
constexpr Duration resendMargin = std::chrono::seconds(50);
// The most JetStream messages waiting for their acknowledgement: more than
// the delivery queue sends before it waits for them all.
constexpr int64_t maxPendingAcks = 1 << 20;

// The client's own account of a failure, without the source location it
// puts in front ("(conn.c:1905): "), with its status text as fallback.
Error natsError(natsStatus s) {
  natsStatus last = NATS_OK;
  const char* detail = nats_GetLastError(&last);
  if (last != s || detail == nullptr || detail[0] == '\0') return Error(natsStatus_GetText(s));
  std::string_view text(detail);
  if (const size_t end = text.find("): "); text.starts_with('(') && end != std::string_view::npos) {
    text.remove_prefix(end + 3);
  }
  return Error(std::string(text));
}

// Why the client closed a connection: the server's error, else the client's.
std::string closeReason(natsConnection* nc) {
  const char* text = nullptr;
  const natsStatus s = natsConnection_GetLastError(nc, &text);
  if (text != nullptr && text[0] != '\0') return text;
  return s == NATS_OK ? "closed by the server" : natsStatus_GetText(s);
}

// 64 random bits in hex: message ids of this run are not those of another.
std::string runNonce() {
  std::random_device random;
  const uint64_t n = (uint64_t{random()} << 32) | random();
  return fmt::format("{:016x}", n);
}

}  // namespace

// A connection and, with JetStream, its context; destroyed once neither the
// link nor a sender holds it.
struct NatsLink::Connection {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (js != nullptr) jsCtx_Destroy(js);
    if (nc != nullptr) natsConnection_Destroy(nc);
  }
};

NatsLink::NatsLink(NatsSettings settings)
    : settings_(std::move(settings)), nonce_(runNonce()), opts_(nullptr, natsOptions_Destroy) {
  servers_ = settings_.url;
  if (servers_.empty()) servers_ = poll::processEnv("NATS_URL");
  if (servers_.empty()) servers_ = poll::defaultNATSURL;
}

NatsLink::~NatsLink() {
  Close();
}

Result<> NatsLink::prepare() {
  natsOptions* raw = nullptr;
  if (natsStatus s = natsOptions_Create(&raw); s != NATS_OK) return fail(natsError(s));
  opts_.reset(raw);
  // An empty item (a comma too many) names no server.
  std::vector<std::string> urls;
  for (std::string_view item : poll::splitTrimmed(servers_)) {
    if (!item.empty()) urls.emplace_back(item);
  }
  if (urls.empty()) return fail(errorf("nats url {}: names no server", quote(servers_)));
  std::vector<const char*> list;
  list.reserve(urls.size());
  for (const std::string& u : urls) list.push_back(u.c_str());
  natsStatus s = natsOptions_SetServers(raw, list.data(), static_cast<int>(list.size()));
  if (s == NATS_OK) s = natsOptions_SetName(raw, "korvane-poll");
  const NatsSettings& n = settings_;
  if (s == NATS_OK && !n.creds.empty()) {
    s = natsOptions_SetUserCredentialsFromFiles(raw, n.creds.c_str(), nullptr);
  } else if (s == NATS_OK && !n.nkey.empty()) {
    auto pub = publicKeyFromSeedFile(n.nkey);
    if (!pub) return fail(wrapf(pub.error(), "nkey"));
    s = natsOptions_SetNKeyFromSeed(raw, pub->c_str(), n.nkey.c_str());
  } else if (s == NATS_OK && !n.user.empty()) {
    const std::string pass = n.password.empty() ? poll::processEnv("NATS_PASSWORD") : n.password;
    s = natsOptions_SetUserInfo(raw, n.user.c_str(), pass.c_str());
  }
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(raw, -1);
  if (s == NATS_OK) s = natsOptions_SetPingInterval(raw, n.pingIntervalMs);
  if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(raw, maxPingsOut);
  // Messages are held by the delivery queue, which sends nothing while the
  // connection is away; the client's own buffer only catches the few written
  // as it goes.
  if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(raw, clientBufferBytes);
  if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(raw, onDisconnected, this);
  if (s == NATS_OK) s = natsOptions_SetReconnectedCB(raw, onReconnected, this);
  if (s == NATS_OK) s = natsOptions_SetClosedCB(raw, onClosed, this);
  if (s != NATS_OK) return fail(natsError(s));
  return {};
}

Result<std::shared_ptr<NatsLink::Connection>> NatsLink::open() {
  auto c = std::make_shared<Connection>();
  if (natsStatus s = natsConnection_Connect(&c->nc, opts_.get()); s != NATS_OK) {
    return fail(natsError(s));
  }
  {
    const std::lock_guard lock(mu_);
    ++opened_;
  }
  if (settings_.jetstream) {
    jsOptions jo;
    jsOptions_Init(&jo);
    jo.PublishAsync.MaxPending = maxPendingAcks;
    jo.PublishAsync.ErrHandler = onAckError;
    jo.PublishAsync.ErrHandlerClosure = this;
    if (natsStatus s = natsConnection_JetStream(&c->js, c->nc, &jo); s != NATS_OK) {
      natsConnection_Close(c->nc);
      return fail(wrapf(natsError(s), "nats jetstream"));
    }
  }
  return c;
}

Result<> NatsLink::checkStream(Connection& c) const {
  jsStreamInfo* info = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  const natsStatus s = js_GetStreamInfo(&info, c.js, settings_.stream.c_str(), nullptr, &code);
  const auto bad = [this](std::string_view why) {
    return fail(errorf("nats stream {}: {}", quote(settings_.stream), why));
  };
  if (s == NATS_NOT_FOUND || code == JSStreamNotFoundErr) {
    return bad("no such stream; create it (poll creates none) or name another");
  }
  if (s != NATS_OK) return bad(natsError(s).message());
  const Duration window = std::chrono::nanoseconds(info->Config->Duplicates);
  jsStreamInfo_Destroy(info);
  const Duration resendWithin = AckWait() + resendMargin;
  if (window < resendWithin) {
    return bad(fmt::format(
        "its duplicate window of {} is shorter than the {} within which poll may send a message "
        "again; raise it (nats stream edit {} --dupe-window 2m)",
        formatDuration(window), formatDuration(resendWithin), settings_.stream));
  }
  return {};
}

std::shared_ptr<NatsLink::Connection> NatsLink::current() const {
  const std::lock_guard lock(mu_);
  return conn_;
}

void NatsLink::adopt(std::shared_ptr<Connection> c) {
  maxPayload_ = natsConnection_GetMaxPayload(c->nc);
  conn_ = std::move(c);
}

void NatsLink::Close() {
  if (closing_.exchange(true)) return;
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (keeper_.joinable()) keeper_.join();
  std::unique_lock lock(mu_);
  std::shared_ptr<Connection> c = std::move(conn_);
  if (c != nullptr) {
    lock.unlock();
    natsConnection_Close(c->nc);
    lock.lock();
  }
  // The client calls back from its own thread, even after Close returned:
  // the link lives until the last call, the one saying it is closed.
  changed_.wait_for(lock, closedWait, [this] { return closed_ >= opened_; });
}

std::string NatsLink::ConnectedURL() const {
  const auto c = current();
  if (c == nullptr) return {};
  std::array<char, 1024> buf{};
  if (natsConnection_GetConnectedUrl(c->nc, buf.data(), buf.size()) != NATS_OK) return {};
  const std::string_view url(buf.data());
  return url.empty() ? std::string() : poll::redactNATSURL(url);
}

bool NatsLink::Connected() const {
  const auto c = current();
  return c != nullptr && natsConnection_Status(c->nc) == NATS_CONN_STATUS_CONNECTED;
}

uint64_t NatsLink::Session() const {
  // The client counts its reconnections as it makes them, before any answer
  // on the new connection; the callbacks come later, from another thread.
  uint64_t reconnects = 0;
  if (const auto c = current(); c != nullptr) {
    natsStatistics* stats = nullptr;
    if (natsStatistics_Create(&stats) == NATS_OK) {
      if (natsConnection_GetStats(c->nc, stats) == NATS_OK) {
        natsStatistics_GetCounts(stats, nullptr, nullptr, nullptr, nullptr, &reconnects);
      }
      natsStatistics_Destroy(stats);
    }
  }
  return reconnects + session_.load();
}

Result<> NatsLink::Check(std::string_view subject, size_t payloadBytes) const {
  TRY(poll::checkNATSSubject(subject));
  const int64_t limit = maxPayload_.load(std::memory_order_relaxed);
  if (limit > 0 && payloadBytes > static_cast<uint64_t>(limit)) {
    return fail(errorf("nats cannot carry a message of {} bytes (the server takes at most {})",
                       payloadBytes, limit));
  }
  return {};
}

Result<> NatsLink::Send(const poll::Outgoing& m) {
  const auto c = current();
  if (c == nullptr) return fail(Error("not connected"));
  const auto size = static_cast<int>(m.payload.size());
  if (c->js == nullptr) {
    const natsStatus s = natsConnection_Publish(c->nc, m.subject.data(), m.payload.data(), size);
    if (s != NATS_OK) return fail(natsError(s));
    return {};
  }
  natsMsg* msg = nullptr;
  natsStatus s = natsMsg_Create(&msg, m.subject.data(), nullptr, m.payload.data(), size);
  if (s == NATS_OK) {
    std::array<char, 48> id{};
    *fmt::format_to_n(id.data(), id.size() - 1, "{}-{}", nonce_, m.seq).out = '\0';
    s = natsMsgHeader_Set(msg, "Nats-Msg-Id", id.data());
  }
  if (s == NATS_OK && !settings_.stream.empty()) {
    s = natsMsgHeader_Set(msg, "Nats-Expected-Stream", settings_.stream.c_str());
  }
  // Without a time limit of its own: the delivery queue waits for the whole
  // batch (Confirm), and the client's wait for each message failed inside
  // the library on a stalled server.
  if (s == NATS_OK) s = js_PublishMsgAsync(c->js, &msg, nullptr);
  natsMsg_Destroy(msg);
  if (s != NATS_OK) return fail(natsError(s));
  return {};
}

Result<> NatsLink::Confirm(const Context& ctx, Duration timeout) {
  const auto c = current();
  if (c == nullptr) return fail(Error("not connected"));
  if (c->js != nullptr) return confirmStored(*c, ctx, timeout);
  const TimePoint until = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const natsStatus s =
        natsConnection_FlushTimeout(c->nc, std::clamp<int64_t>(left.count(), 1, confirmSliceMs));
    if (s == NATS_OK) return {};
    TRY(ctx.err());
    if (s != NATS_TIMEOUT || !Connected()) return fail(natsError(s));
    if (Clock::now() >= until) {
      return fail(errorf("no answer to a ping within {}", formatDuration(timeout)));
    }
  }
}

Result<> NatsLink::confirmStored(Connection& c, const Context& ctx, Duration timeout) {
  const TimePoint until = Clock::now() + timeout;
  const uint64_t session = Session();
  Result<> done;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    jsPubOptions po;
    jsPubOptions_Init(&po);
    po.MaxWait = std::clamp<int64_t>(left.count(), 1, confirmSliceMs);
    const natsStatus s = js_PublishAsyncComplete(c.js, &po);
    if (s == NATS_OK) break;
    if (auto stop = ctx.err(); !stop) {
      done = std::move(stop);
      break;
    }
    if (s != NATS_TIMEOUT) {
      done = fail(natsError(s));
      break;
    }
    if (!Connected() || Session() != session) {
      done = fail(Error("connection lost"));
      break;
    }
    if (Clock::now() >= until) {
      done = fail(errorf("no acknowledgement from the stream within {}", formatDuration(timeout)));
      break;
    }
  }
  // What is still waiting is sent again, with its id: an acknowledgement
  // that comes late is of no use.
  if (!done) {
    natsMsgList pending{};
    if (js_PublishAsyncGetPendingList(&pending, c.js) == NATS_OK) natsMsgList_Destroy(&pending);
  }
  std::string refused;
  {
    const std::lock_guard lock(mu_);
    refused = std::exchange(ackFailure_, {});
  }
  if (done && !refused.empty()) return fail(Error(refused));
  return done;
}

void NatsLink::keep() {
  std::unique_lock lock(mu_);
  Duration pause = firstReconnectPause;
  for (;;) {
    // A connection the client closed for good, while nobody closes the link.
    changed_.wait(lock, [this] { return stopping_ || closedForGood_; });
    if (stopping_) return;
    closedForGood_ = false;
    const std::shared_ptr<Connection> old = conn_;
    lock.unlock();
    if (poll::LinkEvents* events = events_; events != nullptr) {
      events->LinkFailed(errorf("connection closed: {}", closeReason(old->nc)));
    }
    for (;;) {
      lock.lock();
      changed_.wait_for(lock, pause, [this] { return stopping_; });
      if (stopping_) return;
      lock.unlock();
      pause = std::min(pause * 2, maxReconnectPause);
      auto made = open();
      if (made && !settings_.stream.empty()) {
        if (auto ok = checkStream(**made); !ok) {
          natsConnection_Close((*made)->nc);
          made = fail(ok.error());
        }
      }
      if (!made) {
        if (poll::LinkEvents* events = events_; events != nullptr) {
          events->LinkFailed(
              wrapf(made.error(), "cannot connect again to {}", poll::redactNATSURL(servers_)));
        }
        continue;
      }
      lock.lock();
      session_ += uint64_t{1} << 32;
      adopt(std::move(*made));
      ackFailure_.clear();
      lock.unlock();
      break;
    }
    pause = firstReconnectPause;
    if (poll::LinkEvents* events = events_; events != nullptr) events->LinkBack();
    lock.lock();
  }
}

void NatsLink::onDisconnected(natsConnection*, void* self) {
  auto* l = static_cast<NatsLink*>(self);
  ++l->session_;
  if (poll::LinkEvents* events = l->events_; !l->closing_ && events != nullptr) events->LinkLost();
}

void NatsLink::onReconnected(natsConnection* nc, void* self) {
  auto* l = static_cast<NatsLink*>(self);
  // The client may have gone over to another server of the list.
  l->maxPayload_ = natsConnection_GetMaxPayload(nc);
  ++l->session_;
  if (poll::LinkEvents* events = l->events_; !l->closing_ && events != nullptr) events->LinkBack();
}

void NatsLink::onClosed(natsConnection* nc, void* self) {
  auto* l = static_cast<NatsLink*>(self);
  const std::lock_guard lock(l->mu_);
  ++l->closed_;
  if (l->conn_ != nullptr && l->conn_->nc == nc && !l->stopping_) l->closedForGood_ = true;
  l->changed_.notify_all();
}

void NatsLink::onAckError(jsCtx*, jsPubAckErr* pae, void* self) {
  auto* l = static_cast<NatsLink*>(self);
  std::string why;
  if (pae->Err == NATS_NO_RESPONDERS) {
    why = "no responders: no stream takes the subject, or the stream has no leader";
  } else if (pae->ErrText != nullptr && pae->ErrText[0] != '\0') {
    why = fmt::format("the stream refused a message: {}", pae->ErrText);
  } else {
    why = fmt::format("the stream refused a message: {}", natsStatus_GetText(pae->Err));
  }
  const std::lock_guard lock(l->mu_);
  if (l->ackFailure_.empty()) l->ackFailure_ = std::move(why);
}

Result<std::unique_ptr<poll::Link>> connectNATS(const NatsSettings& settings) {
  auto link = std::make_unique<NatsLink>(settings);
  TRY(link->prepare());
  auto opened = link->open();
  if (!opened) {
    return fail(wrapf(opened.error(), "nats connect {}", poll::redactNATSURL(link->servers_)));
  }
  std::shared_ptr<NatsLink::Connection> c = std::move(*opened);
  if (!settings.stream.empty()) {
    if (auto ok = link->checkStream(*c); !ok) {
      natsConnection_Close(c->nc);
      return fail(ok.error());
    }
  }
  {
    const std::lock_guard lock(link->mu_);
    link->adopt(std::move(c));
  }
  link->keeper_ = std::thread([l = link.get()] { l->keep(); });
  return link;
}

}  // namespace korvane::links
