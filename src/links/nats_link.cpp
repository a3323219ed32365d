#include "links/nats_link.hpp"

#include <fmt/format.h>
#include <nats/nats.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "links/nkey.hpp"
#include "poll/env.hpp"

namespace korvane::links {

namespace {

constexpr int clientBufferBytes = 64 << 10;
// A confirmation waits in slices, so that stopping never waits long.
constexpr int64_t flushSliceMs = 200;
// How long closing waits for the client's last call back; it comes at once.
constexpr auto closedWait = std::chrono::seconds(2);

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

using Options = std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)>;

Result<Options> connectOptions(const std::string& url, const NatsSettings& settings) {
  const std::string& creds = settings.creds;
  const std::string& nkey = settings.nkey;
  const std::string& user = settings.user;
  const std::string& password = settings.password;
  natsOptions* raw = nullptr;
  if (natsStatus s = natsOptions_Create(&raw); s != NATS_OK) return fail(natsError(s));
  Options opts(raw, natsOptions_Destroy);
  natsStatus s = natsOptions_SetURL(raw, url.c_str());
  if (s == NATS_OK) s = natsOptions_SetName(raw, "korvane-poll");
  if (s == NATS_OK && !creds.empty()) {
    s = natsOptions_SetUserCredentialsFromFiles(raw, creds.c_str(), nullptr);
  } else if (s == NATS_OK && !nkey.empty()) {
    auto pub = publicKeyFromSeedFile(nkey);
    if (!pub) return fail(wrapf(pub.error(), "nkey"));
    s = natsOptions_SetNKeyFromSeed(raw, pub->c_str(), nkey.c_str());
  } else if (s == NATS_OK && !user.empty()) {
    const std::string pass = password.empty() ? poll::processEnv("NATS_PASSWORD") : password;
    s = natsOptions_SetUserInfo(raw, user.c_str(), pass.c_str());
  }
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(raw, -1);
  // Messages are held by the delivery queue, which sends nothing while the
  // connection is away; the client's own buffer only catches the few written
  // as it goes.
  if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(raw, clientBufferBytes);
  if (s != NATS_OK) return fail(natsError(s));
  return opts;
}

}  // namespace

void NatsLink::Close() {
  if (nc_ == nullptr) return;
  closing_ = true;
  natsConnection_Close(nc_);
  {
    std::unique_lock lock(closedMu_);
    closedCv_.wait_for(lock, closedWait, [this] { return closed_; });
  }
  natsConnection_Destroy(nc_);
  nc_ = nullptr;
}

std::string NatsLink::ConnectedURL() const {
  std::array<char, 1024> buf{};
  if (natsConnection_GetConnectedUrl(nc_, buf.data(), buf.size()) != NATS_OK) return {};
  const std::string_view url(buf.data());
  return url.empty() ? std::string() : poll::redactNATSURL(url);
}

bool NatsLink::Connected() const {
  return nc_ != nullptr && natsConnection_Status(nc_) == NATS_CONN_STATUS_CONNECTED;
}

uint64_t NatsLink::Session() const {
  // The client counts its reconnections as it makes them, before any answer
  // on the new connection; the callbacks come later, from another thread.
  uint64_t reconnects = 0;
  natsStatistics* stats = nullptr;
  if (natsStatistics_Create(&stats) == NATS_OK) {
    if (natsConnection_GetStats(nc_, stats) == NATS_OK) {
      natsStatistics_GetCounts(stats, nullptr, nullptr, nullptr, nullptr, &reconnects);
    }
    natsStatistics_Destroy(stats);
  }
  return reconnects + session_.load();
}

Result<> NatsLink::CheckSubject(std::string_view subject) const {
  if (subject.empty()) return fail(Error("invalid subject"));
  return {};
}

Result<> NatsLink::Send(std::string_view subject, std::string_view payload, Retain) {
  if (payload.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return fail(Error("payload too large"));
  }
  const natsStatus s =
      natsConnection_Publish(nc_, subject.data(), payload.data(), static_cast<int>(payload.size()));
  if (s != NATS_OK) return fail(natsError(s));
  return {};
}

Result<> NatsLink::Confirm(const Context& ctx, Duration timeout) {
  const TimePoint until = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const natsStatus s =
        natsConnection_FlushTimeout(nc_, std::clamp<int64_t>(left.count(), 1, flushSliceMs));
    if (s == NATS_OK) return {};
    TRY(ctx.err());
    if (s != NATS_TIMEOUT || !Connected()) return fail(natsError(s));
    if (Clock::now() >= until) return fail(natsError(s));
  }
}

void NatsLink::onDisconnected(natsConnection*, void* self) {
  auto* l = static_cast<NatsLink*>(self);
  ++l->session_;
  if (!l->closing_ && l->events_ != nullptr) l->events_->LinkLost();
}

void NatsLink::onReconnected(natsConnection*, void* self) {
  auto* l = static_cast<NatsLink*>(self);
  ++l->session_;
  if (!l->closing_ && l->events_ != nullptr) l->events_->LinkBack();
}

void NatsLink::onClosed(natsConnection*, void* self) {
  auto* l = static_cast<NatsLink*>(self);
  const std::lock_guard lock(l->closedMu_);
  l->closed_ = true;
  l->closedCv_.notify_all();
}

Result<std::unique_ptr<poll::Link>> connectNATS(const NatsSettings& settings) {
  std::string servers = settings.url;
  if (servers.empty()) servers = poll::processEnv("NATS_URL");
  if (servers.empty()) servers = poll::defaultNATSURL;
  const Options opts = TRY(connectOptions(servers, settings));
  auto link = std::make_unique<NatsLink>();
  natsStatus s = natsOptions_SetDisconnectedCB(opts.get(), NatsLink::onDisconnected, link.get());
  if (s == NATS_OK) {
    s = natsOptions_SetReconnectedCB(opts.get(), NatsLink::onReconnected, link.get());
  }
  if (s == NATS_OK) s = natsOptions_SetClosedCB(opts.get(), NatsLink::onClosed, link.get());
  if (s != NATS_OK) return fail(natsError(s));
  if (s = natsConnection_Connect(&link->nc_, opts.get()); s != NATS_OK) {
    return fail(wrapf(natsError(s), "nats connect {}", poll::redactNATSURL(servers)));
  }
  return link;
}

}  // namespace korvane::links
