#include "poll/notify.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace korvane::poll {
namespace {

using namespace std::chrono_literals;

// Sets the environment for one test and puts it back afterwards.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~Env() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ServiceNotifier, AnAbstractSocketGetsEachStateAsOneDatagram) {
  const std::string name = "@korvane-notify-test-" + std::to_string(::getpid());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name.data() + 1, name.size() - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
            0);
  const Env socket("NOTIFY_SOCKET", name.c_str());
  const Env usec("WATCHDOG_USEC", "30000000");
  const Env pid("WATCHDOG_PID", std::to_string(::getpid()).c_str());
  auto notifier = ServiceNotifier::FromEnvironment();
  ASSERT_TRUE(notifier && *notifier) << (notifier ? "" : notifier.error().message());
  EXPECT_EQ((*notifier)->Watchdog(), Duration(30s));
  ASSERT_TRUE((*notifier)->Send("READY=1\nSTATUS=up"));
  char buf[64] = {};
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 17);
  EXPECT_EQ(std::string(buf), "READY=1\nSTATUS=up");
  ::close(fd);
}

TEST(ServiceNotifier, WithoutAManagerNothingAndABadSocketIsAnError) {
  {
    const Env socket("NOTIFY_SOCKET", nullptr);
    auto none = ServiceNotifier::FromEnvironment();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  const Env socket("NOTIFY_SOCKET", "relative/path");
  auto bad = ServiceNotifier::FromEnvironment();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "NOTIFY_SOCKET \"relative/path\": want the path of a socket or @ and an abstract name");
}

}  // namespace
}  // namespace korvane::poll
