// korvane poll under a service manager: the notification protocol as
// systemd reads it, from a socket the test listens on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <vector>

#include "integration/poll_harness.hpp"

namespace korvane::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A datagram socket at `path`, as systemd's $NOTIFY_SOCKET.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("cannot bind " + path);
    }
  }
  ~NotifySocket() { ::close(fd_); }

  // Collects datagrams until one holds `text`, for `limit` at most.
  bool waitFor(const std::string& text, Millis limit = Millis(20'000)) {
    return eventually(
        [&] {
          char buf[4096];
          for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
            got.emplace_back(buf, static_cast<size_t>(n));
          }
          for (const std::string& g : got) {
            if (g.find(text) != std::string::npos) return true;
          }
          return false;
        },
        limit);
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const std::string& g : got) n += g == text ? 1 : 0;
    return n;
  }

  std::vector<std::string> got;

 private:
  int fd_;
};

// poll reading one device every `interval`, under a manager listening on
// dir/notify with a watchdog of `watchdogUsec` for the process `watchdogPid`.
struct Managed {
  Scratch dir;
  NatsServer nats;
  ModbusSim sim{{"--holding", "0=1"}};
  NotifySocket manager{dir.path() + "/notify"};
  Child poll;

  Managed(const std::string& interval, const std::string& watchdogUsec,
          std::optional<std::string> watchdogPid)
      : poll(KORVANE_BIN,
             {"poll", "--config",
              dir.write("poll.yaml", "interval: " + interval + "\nnats: {url: '" + nats.url() +
                                         "'}\ndevices:\n  - {uri: 'modbus+tcp://" + sim.address +
                                         "', presence_topic: p, addresses: [holding/0]}\n")},
             {{"NATS_URL", std::nullopt},
              {"NOTIFY_SOCKET", dir.path() + "/notify"},
              {"WATCHDOG_USEC", watchdogUsec},
              {"WATCHDOG_PID", std::move(watchdogPid)}}) {}
};

TEST(PollNotify, ReadyWatchdogReloadAndStopping) {
  Managed m("200ms", "400000", std::nullopt);
  NotifySocket& manager = m.manager;
  Child& poll = m.poll;
  ASSERT_TRUE(manager.waitFor("READY=1")) << poll.err();
  ASSERT_TRUE(manager.waitFor("STATUS=cycle done: 1 ok, 0 failed")) << poll.err();
  // Pinged at half the watchdog's time while the groups make progress.
  ASSERT_TRUE(eventually([&] {
    return manager.waitFor("WATCHDOG=1") && manager.count("WATCHDOG=1") >= 3;
  })) << poll.err();

  poll.signal(SIGHUP);
  ASSERT_TRUE(manager.waitFor("RELOADING=1\nMONOTONIC_USEC=")) << poll.err();
  ASSERT_TRUE(eventually([&] {
    return manager.waitFor("READY=1") && manager.count("READY=1") == 2;
  })) << poll.err();

  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0) << poll.err();
  EXPECT_TRUE(manager.waitFor("STOPPING=1", 2'000ms));
  EXPECT_THAT(manager.got.front(), StartsWith("READY=1"));
}

// A watchdog meant for another process, or none, is never pinged.
TEST(PollNotify, AWatchdogOfAnotherProcessIsLeftAlone) {
  Managed m("100ms", "200000", "1");
  NotifySocket& manager = m.manager;
  Child& poll = m.poll;
  ASSERT_TRUE(manager.waitFor("READY=1")) << poll.err();
  ASSERT_TRUE(poll.waitErr("cycle done", 10'000ms, 5)) << poll.err();
  manager.waitFor("STATUS=", 500ms);
  EXPECT_EQ(manager.count("WATCHDOG=1"), 0);
  poll.signal(SIGTERM);
  EXPECT_EQ(poll.wait(20'000ms), 0) << poll.err();
}

}  // namespace
}  // namespace korvane::test
