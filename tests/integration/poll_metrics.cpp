// korvane poll's metrics as an operator's Prometheus sees them: the text
// passes promtool's check, and a real Prometheus scrapes it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "integration/poll_harness.hpp"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;

// The whole answer to "GET <path>" on 127.0.0.1:<port>, or "" when nothing answers.
std::string httpGet(int port, const std::string& path, const std::string& method = "GET") {
  const int fd = connectLoopback(port);
  if (fd < 0) return "";
  const std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  ::close(fd);
  return answer;
}

std::string bodyOf(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

TEST(PollMetrics, PromtoolAcceptsThemAndPrometheusScrapesThem) {
  Scratch dir;
  NatsServer nats;
  ModbusSim sim({"--holding", "0=1"});
  const int metricsPort = freePort();
  Child poll(KORVANE_BIN,
             {"poll", "--config",
              dir.write("poll.yaml", fill(R"(interval: 200ms
nats: {url: 'NATS'}
metrics: {listen: '127.0.0.1:PORT'}
devices:
  - {uri: 'modbus+tcp://SIM', presence_topic: p, addresses: [holding/0]}
  - {uri: 'modbus+tcp://127.0.0.1:REFUSED', presence_topic: q, addresses: [holding/0]}
)",
                                          {{"NATS", nats.url()},
                                           {"PORT", std::to_string(metricsPort)},
                                           {"SIM", sim.address},
                                           {"REFUSED", std::to_string(freePort())}}))},
             {{"NATS_URL", std::nullopt}});
  ASSERT_TRUE(poll.waitErr("cycle done", 20'000ms, 2)) << poll.err();
  EXPECT_THAT(poll.err(), HasSubstr(", metrics http://127.0.0.1:" + std::to_string(metricsPort) +
                                    "/metrics\n"));

  const std::string answer = httpGet(metricsPort, "/metrics");
  ASSERT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 OK\r\n")) << answer;
  const std::string text = bodyOf(answer);
  const std::string device = "device=\"modbus+tcp://" + sim.address + "\"";
  EXPECT_THAT(text, HasSubstr("korvane_poll_device_up{" + device + "} 1\n"));
  EXPECT_THAT(text, HasSubstr("korvane_poll_reads_total{" + device + ",result=\"ok\"} "));
  EXPECT_THAT(
      text,
      HasSubstr("korvane_poll_cycle_duration_seconds_count{group=\"tcp:" + sim.address + "\"} "));
  EXPECT_THAT(text,
              HasSubstr("korvane_poll_link_up{link=\"nats\",server=\"" + nats.url() + "\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("korvane_build_info{version=\""));
  const std::string file = dir.write("metrics.txt", text);
  Child promtool("sh", {"-c", "promtool check metrics < " + file});
  EXPECT_EQ(promtool.wait(30'000ms), 0) << promtool.out() << promtool.err();

  // The server answers what it serves and nothing else.
  EXPECT_THAT(httpGet(metricsPort, "/metrics", "HEAD"), ::testing::EndsWith("\r\n\r\n"));
  EXPECT_THAT(httpGet(metricsPort, "/metrics", "POST"),
              ::testing::StartsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
  EXPECT_THAT(httpGet(metricsPort, "/"), ::testing::StartsWith("HTTP/1.1 404 Not Found\r\n"));

  const int promPort = freePort();
  const std::string promConfig =
      dir.write("prometheus.yml", fill(R"(global:
  scrape_interval: 1s
scrape_configs:
  - job_name: korvane
    static_configs: [{targets: ['127.0.0.1:PORT']}]
)",
                                       {{"PORT", std::to_string(metricsPort)}}));
  Child prometheus("prometheus",
                   {"--config.file=" + promConfig, "--storage.tsdb.path=" + dir.path() + "/tsdb",
                    "--web.listen-address=127.0.0.1:" + std::to_string(promPort)});
  const std::string query =
      "/api/v1/query?query=korvane_poll_device_up%7Bdevice%3D%22modbus%2Btcp%3A%2F%2F" +
      sim.address + "%22%7D";
  EXPECT_TRUE(eventually(
      [&] { return bodyOf(httpGet(promPort, query)).find(R"("value":[)") != std::string::npos; },
      30'000ms))
      << prometheus.err();
  const std::string up = bodyOf(httpGet(promPort, "/api/v1/query?query=up"));
  EXPECT_THAT(up, HasSubstr(R"("value":[)"));
  EXPECT_THAT(up, HasSubstr(R"(,"1"])")) << up;
  prometheus.signal(SIGTERM);
  prometheus.wait(10'000ms);
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0) << poll.err();
}

// A metrics port another program holds stops start-up, saying so.
TEST(PollMetrics, AListenAddressInUseIsAStartUpError) {
  Scratch dir;
  NatsServer nats;
  Child poll(
      KORVANE_BIN,
      {"poll", "--config",
       dir.write("poll.yaml", fill("nats: {url: 'NATS'}\nmetrics: {listen: '127.0.0.1:PORT'}\n"
                                   "devices: [{uri: 'modbus+tcp://127.0.0.1:1', "
                                   "presence_topic: p, addresses: [holding/0]}]\n",
                                   {{"NATS", nats.url()}, {"PORT", std::to_string(nats.port())}}))},
      {{"NATS_URL", std::nullopt}});
  EXPECT_EQ(poll.wait(20'000ms), 1);
  EXPECT_THAT(poll.err(), HasSubstr("korvane: poll: metrics listen 127.0.0.1:" +
                                    std::to_string(nats.port()) + ": listen tcp "));
  EXPECT_THAT(poll.err(), HasSubstr("address already in use\n"));
}

}  // namespace
}  // namespace korvane::test
