#include "poll/nats.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane::poll {
namespace {

TEST(RedactNATSURL, PasswordsMaskedAndUnparsableItemsHidden) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"nats://u:secret@10.0.0.1:4222", "nats://u:xxxxx@10.0.0.1:4222"},
      {" nats://h:4222 ", "nats://h:4222"},
      {"nats://u:p@a:1, tls://b:2,127.0.0.1:4222", "nats://u:xxxxx@a:1,tls://b:2,(redacted)"},
      {"nats://token@h:4222", "nats://token@h:4222"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactNATSURL(c.in), c.want) << c.in;
}

TEST(NatsSettings, WaitsJetStreamAndStreamChecked) {
  auto s = natsSettings({.url = "nats://h:1",
                         .pingInterval = "300ms",
                         .ackWait = "2s",
                         .jetstream = "true",
                         .stream = "S"});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->pingIntervalMs, 300);
  EXPECT_EQ(s->ackWaitMs, 2000);
  EXPECT_TRUE(s->jetstream);
  EXPECT_EQ(s->stream, "S");
  auto defaults = natsSettings({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->pingIntervalMs, 10'000);
  EXPECT_EQ(defaults->ackWaitMs, 10'000);
  EXPECT_FALSE(defaults->jetstream);

  const struct {
    PollNATSConfig c;
    std::string want;
  } cases[] = {
      {{.pingInterval = "50ms"},
       R"(invalid nats ping_interval "50ms": want a duration from 100ms to 1h0m0s)"},
      {{.ackWait = "soon"}, R"(invalid nats ack_wait "soon": want a duration from 100ms to 5m0s)"},
      {{.jetstream = "yes"}, R"(invalid nats jetstream "yes": want true or false)"},
      {{.stream = "S"}, R"(nats stream "S": needs jetstream: true)"},
  };
  for (const auto& c : cases) {
    auto bad = natsSettings(c.c);
    ASSERT_FALSE(bad) << c.want;
    EXPECT_EQ(bad.error().message(), c.want);
  }
}

}  // namespace
}  // namespace korvane::poll
