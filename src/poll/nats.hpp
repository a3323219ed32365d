#pragma once

// The NATS side of poll as start-up and the messages see it: the settings
// of the connection and server URLs as messages show them, with passwords
// masked. The connection itself lives in the publisher module
// (links/nats_link.hpp), loaded when poll connects.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "poll/config.hpp"

namespace korvane::poll {

// The URL when `url` is empty and NATS_URL is unset or empty.
inline constexpr std::string_view defaultNATSURL = "nats://127.0.0.1:4222";

// What is held while the server is away, when the configuration does not say.
inline constexpr int64_t defaultHoldBytes = 8 << 20;

// How often the client asks a quiet server whether it is still there; a
// server that leaves two such pings unanswered is left for another of the
// list, so a hung server is noticed within two to three intervals.
inline constexpr int64_t defaultPingIntervalMs = 10'000;

// How long the server (with JetStream: the stream) has to confirm what was
// sent before it is sent again.
inline constexpr int64_t defaultAckWaitMs = 10'000;

// Every field has an initializer, so that a caller names only what it sets.
struct NatsSettings {
  std::string url{};  // one or several, comma-separated; empty: NATS_URL, then the default
  std::string creds{};
  std::string nkey{};
  std::string user{};
  std::string password{};  // empty: NATS_PASSWORD
  // Publish through JetStream: a message is delivered once a stream stored it.
  bool jetstream = false;
  // With jetstream: the stream that must take the messages, checked at
  // connect (it exists, and its duplicate window covers poll's re-sends).
  std::string stream{};
  int64_t pingIntervalMs = defaultPingIntervalMs;
  int64_t ackWaitMs = defaultAckWaitMs;
};

// The section checked: ping_interval a duration from 100ms to 1h, ack_wait
// from 100ms to 5m,
// jetstream true or false, stream only with jetstream. Errors name the key.
Result<NatsSettings> natsSettings(const PollNATSConfig& section);

// Each comma-separated URL trimmed and written back with its password as
// "xxxxx"; an item that does not parse as a URL shows as "(redacted)".
std::string redactNATSURL(std::string_view text);

}  // namespace korvane::poll
