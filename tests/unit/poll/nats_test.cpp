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

}  // namespace
}  // namespace korvane::poll
