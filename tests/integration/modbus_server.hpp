#pragma once

// Runs a Modbus server process for a test (the libmodbus peer or
// korvane-sim): starts it, reads the "listening tcp ..." / "listening rtu
// ..." lines it prints, hands out the further lines of its standard output,
// and ends it when the test is done.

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

class ModbusServer {
 public:
  // Waits for `listening` lines announcing where it serves.
  ModbusServer(const std::string& program, std::vector<std::string> args, int listening) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    out_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int err = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (err != 0) throw std::runtime_error("cannot start " + program);
    for (int i = 0; i < listening; i++) {
      const std::string line = nextLine();
      if (line.starts_with("listening tcp ")) {
        tcpAddress = line.substr(14);
      } else if (line.starts_with("listening rtu ")) {
        rtuPath = line.substr(14);
      } else {
        stop();
        throw std::runtime_error(program + " did not say where it listens: \"" + line + "\"");
      }
    }
  }
  ~ModbusServer() {
    stop();
    ::close(out_);
  }
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // The next line on its standard output, or "" when none came in time.
  std::string nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Ends the server: SIGTERM, or SIGKILL for a device that vanishes without a word.
  void stop(int sig = SIGTERM) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    // A server that ignores the request is killed after a while.
    for (int i = 0; ::waitpid(pid_, nullptr, WNOHANG) == 0; i++) {
      if (i == 500) ::kill(pid_, SIGKILL);
      ::usleep(10'000);
    }
    pid_ = -1;
  }

  std::string tcpAddress;  // "127.0.0.1:40123"
  std::string rtuPath;     // "/dev/pts/7"

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
};

}  // namespace korvane::test
