#include "poll/nats.hpp"

#include <fmt/format.h>
#include <nats/nats.h>

#include <array>
#include <chrono>
#include <limits>
#include <vector>

#include "base/url.hpp"
#include "poll/env.hpp"
#include "poll/nkey.hpp"
#include "poll/split.hpp"

namespace korvane::poll {

namespace {

constexpr int64_t flushTimeoutMs = 10'000;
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
    const std::string pass = password.empty() ? processEnv("NATS_PASSWORD") : password;
    s = natsOptions_SetUserInfo(raw, user.c_str(), pass.c_str());
  }
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(raw, -1);
  if (s == NATS_OK) {
    s = natsOptions_SetReconnectBufSize(raw, static_cast<int>(settings.holdBytes));
  }
  if (s != NATS_OK) return fail(natsError(s));
  return opts;
}

}  // namespace

NatsConnection::~NatsConnection() {
  if (nc_ == nullptr) return;
  closing_ = true;
  if (const int64_t held = held_.load(); held > 0 && !Connected()) {
    log_.Write(fmt::format(
        "korvane poll: nats: {} held message(s) not delivered: the server is still away\n", held));
  }
  natsConnection_Close(nc_);
  {
    std::unique_lock lock(closedMu_);
    closedCv_.wait_for(lock, closedWait, [this] { return closed_; });
  }
  natsConnection_Destroy(nc_);
}

std::string NatsConnection::ConnectedURL() const {
  std::array<char, 1024> buf{};
  if (natsConnection_GetConnectedUrl(nc_, buf.data(), buf.size()) != NATS_OK) return {};
  const std::string_view url(buf.data());
  return url.empty() ? std::string() : redactNATSURL(url);
}

bool NatsConnection::Connected() const {
  return natsConnection_Status(nc_) == NATS_CONN_STATUS_CONNECTED;
}

Result<> NatsConnection::Publish(std::string_view subject, std::string_view payload) {
  if (payload.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return fail(Error("payload too large"));
  }
  const std::string subj(subject);
  const natsStatus s =
      natsConnection_Publish(nc_, subj.c_str(), payload.data(), static_cast<int>(payload.size()));
  if (s == NATS_INSUFFICIENT_BUFFER) {
    ++dropped_;
    return {};
  }
  if (s != NATS_OK) return fail(natsError(s));
  if (!Connected()) ++held_;
  return {};
}

void NatsConnection::onDisconnected(natsConnection*, void* self) {
  auto* c = static_cast<NatsConnection*>(self);
  if (c->closing_) return;
  c->log_.Write(fmt::format(
      "korvane poll: nats: connection lost; holding messages (up to {} bytes) until it is back\n",
      c->holdBytes_));
}

void NatsConnection::onClosed(natsConnection*, void* self) {
  auto* c = static_cast<NatsConnection*>(self);
  const std::lock_guard lock(c->closedMu_);
  c->closed_ = true;
  c->closedCv_.notify_all();
}

void NatsConnection::onReconnected(natsConnection*, void* self) {
  auto* c = static_cast<NatsConnection*>(self);
  if (c->closing_) return;
  c->log_.Write(
      fmt::format("korvane poll: nats: connection back to {}; {} held message(s) delivered\n",
                  c->ConnectedURL(), c->held_.exchange(0)));
}

Result<std::unique_ptr<NatsConnection>> connectNATS(const NatsSettings& settings, Log& log) {
  std::string servers = settings.url;
  if (servers.empty()) servers = processEnv("NATS_URL");
  if (servers.empty()) servers = defaultNATSURL;
  const Options opts = TRY(connectOptions(servers, settings));
  auto conn = std::make_unique<NatsConnection>(log, settings.holdBytes);
  natsStatus s =
      natsOptions_SetDisconnectedCB(opts.get(), NatsConnection::onDisconnected, conn.get());
  if (s == NATS_OK) {
    s = natsOptions_SetReconnectedCB(opts.get(), NatsConnection::onReconnected, conn.get());
  }
  if (s == NATS_OK) s = natsOptions_SetClosedCB(opts.get(), NatsConnection::onClosed, conn.get());
  if (s != NATS_OK) return fail(natsError(s));
  if (s = natsConnection_Connect(&conn->nc_, opts.get()); s != NATS_OK) {
    return fail(wrapf(natsError(s), "nats connect {}", redactNATSURL(servers)));
  }
  return conn;
}

std::string redactNATSURL(std::string_view text) {
  std::string out;
  const std::vector<std::string_view> items = splitTrimmed(text);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    auto parsed = parseUrl(items[i]);
    out += parsed ? parsed->redacted() : "(redacted)";
  }
  return out;
}

Result<> natsPublisher::Publish(std::string_view subject, std::string_view payload) {
  return nc_.Publish(subject, payload);
}

void natsPublisher::Flush() {
  if (const int64_t dropped = nc_.TakeDropped(); dropped > 0) {
    log_.Write(fmt::format(
        "korvane poll: nats: {} message(s) dropped: the held messages reached their bound\n",
        dropped));
  }
  if (!nc_.Connected()) return;
  if (natsStatus s = natsConnection_FlushTimeout(nc_.get(), flushTimeoutMs); s != NATS_OK) {
    log_.Write(fmt::format("korvane poll: nats flush: {}\n", natsError(s)));
  }
}

}  // namespace korvane::poll
