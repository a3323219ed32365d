#pragma once

// `korvane-sim mbus` (or another device of it that says where it listens
// the same way, such as wmbus) as a child process for the integration
// tests: it serves its bus on a pty and/or a loopback gateway until the
// test ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace korvane::test {

class MBusSim {
 public:
  // `args` follow "korvane-sim mbus"; waits until the sim says where it listens.
  explicit MBusSim(std::vector<std::string> args, const std::string& device = "mbus") {
    args.insert(args.begin(), {KORVANE_SIM, device});
    const bool wantRtu = has(args, "--rtu") || !has(args, "--tcp");
    const bool wantTcp = has(args, "--tcp");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, KORVANE_SIM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) pid_ = -1;
    readListening(out[0], wantRtu, wantTcp);
    ::close(out[0]);
    if ((wantRtu && rtu.empty()) || (wantTcp && tcp.empty())) {
      throw std::runtime_error("korvane-sim " + device + " did not say where it listens");
    }
  }
  ~MBusSim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  MBusSim(const MBusSim&) = delete;
  MBusSim& operator=(const MBusSim&) = delete;

  std::string rtu;  // the pty path
  std::string tcp;  // "127.0.0.1:port"

 private:
  static bool has(const std::vector<std::string>& args, const std::string& flag) {
    for (const auto& a : args) {
      if (a == flag) return true;
    }
    return false;
  }

  void readListening(int fd, bool wantRtu, bool wantTcp) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((wantRtu && rtu.empty()) || (wantTcp && tcp.empty())) {
      if (std::chrono::steady_clock::now() > until) return;
      // The short poll lets the loop look at its ten-second deadline even when the child prints
      // nothing.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      text.append(buf, static_cast<size_t>(n));
      // Only complete lines are taken; a line cut by the read stays in text until its rest
      // arrives.
      for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
        const std::string line = text.substr(0, end);
        if (line.starts_with("listening rtu ")) rtu = line.substr(14);
        if (line.starts_with("listening tcp ")) tcp = line.substr(14);
      }
    }
  }

  pid_t pid_ = -1;
};

}  // namespace korvane::test
