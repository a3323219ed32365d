/*
 * Starts a child on three pipes and moves data through them in one poll loop until both output
 * pipes are closed or the time limit passes, then reaps the child and reports how it ended. Pipe
 * owns the descriptors, and the parent closes its copies of the child's ends right after the
 * spawn, because an open write end would hold off end of file. The child leads a process group of
 * its own, so a timeout can kill what it started as well.
 */
#include "integration/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <tuple>

extern char** environ;

namespace korvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// -1 marks an end that is closed or was never opened, so a second close does nothing and the poll
// loop can use the value as its state. Copying is deleted since two owners would close the same
// descriptor, perhaps after its number had been reused.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void closeRead() { closeFd(read); }
  void closeWrite() { closeFd(write); }
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::vector<std::string> environment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Working on a map lets an override replace the inherited entry instead of adding a second one
  // with the same name.
  for (const auto& [name, value] : options.env) {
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

// The result points into texts, which must outlive it unchanged; exec needs the null at the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> ptrs;
  for (auto& t : texts) ptrs.push_back(t.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

// Spawns the child in its own process group with default signal handling.
int spawn(const std::string& program, const ProcessOptions& options, Pipe& in, Pipe& out, Pipe& err,
          pid_t& pid) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = environment(options);
  auto argvPtrs = pointers(argv);
  auto envPtrs = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // runProcess() ignores SIGPIPE, and an ignored signal stays ignored across exec, so the child's
  // default has to be restored explicitly.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const int rc =
      ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argvPtrs.data(), envPtrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const ProcessOptions& options) {
  // A child that stops reading its input must not end this process.
  std::signal(SIGPIPE, SIG_IGN);

  ProcessResult result;
  Pipe in, out, err;
  if (in.read < 0 || out.read < 0 || err.read < 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  pid_t pid = -1;
  if (int rc = spawn(program, options, in, out, err, pid); rc != 0) {
    result.error = "spawn " + program + ": " + std::strerror(rc);
    return result;
  }
  in.closeRead();
  out.closeWrite();
  err.closeWrite();
  // With a blocking write, input larger than the pipe could stall this side while the child is
  // stalled on a full output pipe, and neither would move.
  for (int fd : {in.write, out.read, err.read}) ::fcntl(fd, F_SETFL, O_NONBLOCK);

  size_t written = 0;
  if (options.input.empty()) in.closeWrite();
  const auto deadline = Clock::now() + options.timeout;
  std::array<char, 65536> buf;
  while (out.read >= 0 || err.read >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    // poll() skips negative descriptors and sets their revents to 0, so closed pipes need no
    // special case.
    std::array<pollfd, 3> fds = {pollfd{in.write, POLLOUT, 0}, pollfd{out.read, POLLIN, 0},
                                 pollfd{err.read, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), static_cast<int>(left)) < 0 && errno != EINTR) break;

    if (fds[0].revents != 0) {
      const ssize_t n =
          ::write(in.write, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A child that has closed its stdin makes write() fail with EPIPE; the rest of the input is
      // dropped and reading goes on.
      if (n < 0 || written == options.input.size()) in.closeWrite();
    }
    for (auto [fdIndex, pipe, text] :
         {std::tuple{1, &out, &result.out}, std::tuple{2, &err, &result.err}}) {
      if (fds[fdIndex].revents == 0) continue;
      const ssize_t n = ::read(pipe->read, buf.data(), buf.size());
      if (n > 0) {
        text->append(buf.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        pipe->closeRead();
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace korvane::test
