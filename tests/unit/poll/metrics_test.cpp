#include "poll/metrics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "poll/metrics_server.hpp"

namespace korvane::poll {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(AnswerRequest, MetricsByGetOrHeadAndNothingElse) {
  const auto body = [] { return std::string("m 1\n"); };
  const struct {
    std::string head, status;
    bool withBody;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
      {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", false},
      {"POST /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n", false},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", false},
      {"GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", false},
      {"\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", false},
  };
  for (const auto& c : cases) {
    const std::string answer = answerRequest(c.head, body);
    EXPECT_THAT(answer, StartsWith(c.status)) << c.head;
    if (c.withBody) {
      EXPECT_THAT(answer, HasSubstr("Content-Length: 4\r\n"));
      EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\nm 1\n"));
    } else {
      EXPECT_THAT(answer, Not(HasSubstr("m 1"))) << c.head;
    }
  }
  EXPECT_THAT(answerRequest("PUT /metrics HTTP/1.1\r\n\r\n", body),
              HasSubstr("Allow: GET, HEAD\r\n"));
}

TEST(Metrics, CountsPerDeviceAndGroupAndMasksPasswords) {
  Metrics m({.version = "1.2", .commit = "abc"});
  const WallTime at = WallTime(1'700'000'000s);
  m.Reads("modbus+tcp://h:502", 2, 0, at);
  m.Reads("modbus+tcp://h:502", 0, 2, at + 1s);
  m.Pass("tcp:h:502", 30ms);
  m.Pass("tcp:h:502", 2s);
  m.Missed("tcp:h:502", 3);
  const DeliveryStats nats{.link = "nats",
                           .server = "nats://u:secret@h:4222",
                           .up = true,
                           .published = 7,
                           .confirmed = 5,
                           .resent = 1,
                           .droppedBound = 2,
                           .droppedRefused = 0,
                           .reconnects = 1,
                           .outboxBytes = 40};
  const std::string text = m.Render(std::span(&nats, 1));
  for (
      const char* line : {
          "korvane_build_info{version=\"1.2\",commit=\"abc\"} 1\n",
          "korvane_poll_reads_total{device=\"modbus+tcp://h:502\",result=\"ok\"} 2\n",
          "korvane_poll_reads_total{device=\"modbus+tcp://h:502\",result=\"failed\"} 2\n",
          "korvane_poll_device_up{device=\"modbus+tcp://h:502\"} 0\n",
          R"(korvane_poll_device_last_success_timestamp_seconds{device="modbus+tcp://h:502"} 1700000000.000
)",
          "korvane_poll_cycle_duration_seconds_bucket{group=\"tcp:h:502\",le=\"0.025\"} 0\n",
          "korvane_poll_cycle_duration_seconds_bucket{group=\"tcp:h:502\",le=\"0.05\"} 1\n",
          "korvane_poll_cycle_duration_seconds_bucket{group=\"tcp:h:502\",le=\"2.5\"} 2\n",
          "korvane_poll_cycle_duration_seconds_bucket{group=\"tcp:h:502\",le=\"+Inf\"} 2\n",
          "korvane_poll_cycle_duration_seconds_count{group=\"tcp:h:502\"} 2\n",
          "korvane_poll_ticks_missed_total{group=\"tcp:h:502\"} 3\n",
          "korvane_poll_messages_dropped_total{link=\"nats\",reason=\"bound\"} 2\n",
          "korvane_poll_outbox_bytes{link=\"nats\"} 40\n",
          "korvane_poll_link_up{link=\"nats\",server=\"nats://u:xxxxx@h:4222\"} 1\n",
      }) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_THAT(text, Not(HasSubstr("secret")));

  // A reload that leaves the device out leaves it out of the scrapes.
  m.Keep({}, {});
  EXPECT_THAT(m.Render({}), Not(HasSubstr("modbus+tcp://h:502")));
  EXPECT_THAT(m.Render({}), Not(HasSubstr("tcp:h:502")));
}

}  // namespace
}  // namespace korvane::poll
