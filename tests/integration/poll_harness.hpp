#pragma once

// What the poll process tests run beside korvane: background processes with
// captured output (korvane poll itself, korvane-sim devices, nats-server),
// and a NATS subscriber that speaks the text protocol over a socket.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace korvane::test {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Polls `done` until it holds or `limit` passes; true when it held.
inline bool eventually(const std::function<bool()>& done, Millis limit = Millis(20'000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// `text` with each placeholder word replaced by its value.
inline std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [word, value] : values) {
    for (size_t at; (at = text.find(word)) != std::string::npos;) {
      text.replace(at, word.size(), value);
    }
  }
  return text;
}

// A child process whose standard output and error are collected as they come.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> args,
        const std::map<std::string, std::optional<std::string>>& env = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = environment(env);
    std::vector<char*> argvPtrs = pointers(argv), envPtrs = pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc =
        ::posix_spawnp(&pid_, program.c_str(), &actions, &attr, argvPtrs.data(), envPtrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
      ::close(out[0]);
      ::close(err[0]);
      throw std::runtime_error("cannot start " + program);
    }
    readers_.emplace_back([this, fd = out[0]] { collect(fd, out_); });
    readers_.emplace_back([this, fd = err[0]] { collect(fd, err_); });
  }

  ~Child() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      wait(5s);
    }
    drain();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) const { ::kill(pid_, sig); }

  std::string out() const {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mu_);
    return err_;
  }
  // Waits until standard error holds `text` (`times` times); false on time-out.
  bool waitErr(const std::string& text, Millis limit = Millis(20'000), int times = 1) const {
    return eventually([&] { return count(err(), text) >= times; }, limit);
  }
  bool waitOut(const std::string& text, Millis limit = Millis(20'000)) const {
    return eventually([&] { return out().find(text) != std::string::npos; }, limit);
  }

  // The exit status, or nullopt when the child is still running after `limit`
  // (-1 when a signal ended it). Once it ended, out() and err() hold all it wrote.
  std::optional<int> wait(Millis limit) {
    if (status_) return status_;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        drain();
        return status_;
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  static int count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
      ++n;
    }
    return n;
  }

 private:
  static std::vector<std::string> environment(
      const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
      if (value) {
        vars[name] = *value;
      } else {
        vars.erase(name);
      }
    }
    std::vector<std::string> env;
    for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
    return env;
  }
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (auto& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
  }
  // Reads the pipes to their end: what the child wrote last may still be
  // on its way when it has exited.
  void drain() {
    for (auto& t : readers_) {
      if (t.joinable()) t.join();
    }
  }
  void collect(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      into.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mu_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

// A TCP port on 127.0.0.1 that nothing listens on right now, chosen below
// the kernel's ephemeral range: a port the kernel handed out would be free
// again for the next outgoing connection of any test running beside us,
// which could take it before the server we start binds it. Never the same
// port twice in one test program.
inline int freePort() {
  static std::mutex mu;
  static std::set<int> given;
  static std::mt19937 pick{std::random_device{}()};
  int ephemeralLow = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeralLow;
  const int low = 10000;
  if (ephemeralLow <= low + 1000) throw std::runtime_error("no port range below the ephemeral one");
  std::uniform_int_distribution<int> ports(low, ephemeralLow - 1);
  const std::lock_guard lock(mu);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = ports(pick);
    if (given.count(port) != 0) continue;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (bound) {
      given.insert(port);
      return port;
    }
  }
  throw std::runtime_error("no free port");
}

inline int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A scratch directory removed afterwards.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-poll-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string write(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// nats-server on 127.0.0.1, optionally with a configuration file (for
// authorization); ready when it accepts connections.
class NatsServer {
 public:
  explicit NatsServer(int port = freePort(), std::string configFile = "")
      : port_(port), config_(std::move(configFile)) {
    start();
  }
  void start() {
    std::vector<std::string> args = {"-p", std::to_string(port_), "-a", "127.0.0.1"};
    if (!config_.empty()) args.insert(args.begin(), {"-c", config_});
    proc_.emplace(program(), args);
    const bool up = eventually([this] {
      const int fd = connectLoopback(port_);
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    });
    if (!up) throw std::runtime_error("nats-server did not start: " + proc_->err());
  }
  void stop() { end(SIGTERM); }
  // Stops it in its tracks: connections stay open and nothing is answered.
  void freeze() { proc_->signal(SIGSTOP); }
  // Ends it at once, with whatever it had not passed on.
  void kill() { end(SIGKILL); }
  int port() const { return port_; }
  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
  Child& proc() { return *proc_; }

 private:
  static std::string program() {
    for (const char* p : {"/usr/sbin/nats-server", "/usr/bin/nats-server"}) {
      if (::access(p, X_OK) == 0) return p;
    }
    return "nats-server";
  }
  void end(int sig) {
    proc_->signal(sig);
    proc_->wait(10s);
    proc_.reset();
  }
  int port_;
  std::string config_;
  std::optional<Child> proc_;
};

// A message as a test subscriber received it, on a NATS subject or an MQTT
// topic.
struct Message {
  std::string subject;
  std::string payload;
  bool retained = false;  // MQTT's retain flag; NATS has none
};

// What a test subscriber received, in arrival order: its client's thread
// adds, the test reads.
class MessageLog {
 public:
  void add(Message message) {
    std::lock_guard lock(mu_);
    messages_.push_back(std::move(message));
  }
  std::vector<Message> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  // The payloads on `subject`.
  std::vector<std::string> on(const std::string& subject) const {
    std::vector<std::string> payloads;
    for (const Message& m : messages()) {
      if (m.subject == subject) payloads.push_back(m.payload);
    }
    return payloads;
  }
  bool waitFor(const std::string& subject, size_t n = 1, Millis limit = Millis(20'000)) const {
    return eventually([&] { return on(subject).size() >= n; }, limit);
  }
  // Waits for `payload` to be the latest message on `subject`.
  bool waitLatest(const std::string& subject, const std::string& payload,
                  Millis limit = Millis(20'000)) const {
    return eventually(
        [&] {
          const auto all = on(subject);
          return !all.empty() && all.back() == payload;
        },
        limit);
  }

 private:
  mutable std::mutex mu_;
  std::vector<Message> messages_;
};

// Subscribes to every subject (">") with the raw text protocol and keeps the
// messages in arrival order.
class Subscriber : public MessageLog {
 public:
  // `auth` is added to CONNECT, for example R"("user":"u","pass":"p")".
  explicit Subscriber(int port, const std::string& auth = "") {
    fd_ = connectLoopback(port);
    if (fd_ < 0) throw std::runtime_error("cannot connect to nats-server");
    std::string hello = R"(CONNECT {"verbose":false,"pedantic":false)";
    if (!auth.empty()) hello += "," + auth;
    hello += "}\r\nSUB > 1\r\nPING\r\n";
    if (::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(hello.size())) {
      ::close(fd_);
      throw std::runtime_error("cannot subscribe");
    }
    reader_ = std::thread([this] { run(); });
    bool ready = false;
    std::string seen;
    eventually([&] {
      std::lock_guard lock(mu_);
      ready = ready_;
      seen = buffer_;
      return ready_ || closed_;
    });
    if (!ready) {
      ::shutdown(fd_, SHUT_RDWR);
      reader_.join();
      ::close(fd_);
      throw std::runtime_error("subscription not confirmed: " + seen);
    }
  }
  ~Subscriber() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

 private:
  void run() {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      buffer_.append(buf, static_cast<size_t>(n));
      parse();
    }
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  // MSG <subject> <sid> [reply] <size>\r\n<payload>\r\n, PING, PONG, +OK, -ERR.
  void parse() {
    for (;;) {
      const size_t eol = buffer_.find("\r\n");
      if (eol == std::string::npos) return;
      const std::string line = buffer_.substr(0, eol);
      if (line.starts_with("MSG ")) {
        std::vector<std::string> words;
        for (size_t at = 4; at < line.size();) {
          const size_t sp = line.find(' ', at);
          words.push_back(line.substr(at, sp - at));
          at = sp == std::string::npos ? line.size() : sp + 1;
        }
        const size_t size = std::stoul(words.back());
        if (buffer_.size() < eol + 2 + size + 2) return;
        add({.subject = words[0], .payload = buffer_.substr(eol + 2, size)});
        buffer_.erase(0, eol + 2 + size + 2);
        continue;
      }
      if (line == "PING") ::send(fd_, "PONG\r\n", 6, MSG_NOSIGNAL);
      if (line == "PONG") ready_ = true;
      buffer_.erase(0, eol + 2);
    }
  }

  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string buffer_;
  bool ready_ = false, closed_ = false;
};

// The NATS server a poll process's start-up line names ("..., nats URL\n");
// empty before that line.
inline std::string natsServerOf(const Child& poll) {
  const std::string err = poll.err();
  const size_t at = err.find(", nats ");
  if (at == std::string::npos) return "";
  return err.substr(at + 7, err.find('\n', at) - at - 7);
}

// `korvane-sim modbus` on a loopback TCP port.
class ModbusSim {
 public:
  explicit ModbusSim(std::vector<std::string> args) {
    args.insert(args.begin(), "modbus");
    proc_.emplace(KORVANE_SIM, args);
    if (!proc_->waitOut("listening tcp ", 10s)) throw std::runtime_error("korvane-sim modbus");
    eventually([this] {
      return proc_->out().find('\n', proc_->out().find("listening tcp ")) != std::string::npos;
    });
    const std::string out = proc_->out();
    const size_t at = out.find("listening tcp ") + 14;
    address = out.substr(at, out.find('\n', at) - at);
  }
  Child& process() { return *proc_; }
  std::string address;  // "127.0.0.1:PORT"

 private:
  std::optional<Child> proc_;
};

}  // namespace korvane::test
