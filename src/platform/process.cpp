#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/text.hpp"
#include "platform/fd.hpp"

namespace korvane::platform {

const Error errNotFoundInPath("executable file not found in $PATH");

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// One output pipe of the child, read until end of file.
struct Stream {
  Fd fd;
  std::string* sink = nullptr;

  // Reads what is there now; false once the pipe reached end of file.
  bool drain() {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        sink->append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return n < 0 && errno == EAGAIN;
      }
    }
  }
};

Result<std::pair<Fd, Fd>> makePipe(const std::string& what) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError(errno, what + ": pipe"));
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

Result<pid_t> spawn(const std::string& path, std::span<const std::string> argv, int outFd,
                    int errFd, const std::string& what) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  // The child starts with no signal blocked and the usual dispositions, even
  // when this process blocks or ignores some of them.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(systemError(rc, what));
  return pid;
}

ProcessResult withStatus(ProcessResult r, int status) {
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

}  // namespace

Result<std::string> lookPathIn(std::string_view name, std::string_view searchPath) {
  const std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (isExecutableFile(n)) return n;
    return fail(errorf("exec: {}: not an executable file", quote(n)));
  }
  while (!n.empty() && !searchPath.empty()) {
    const auto colon = searchPath.find(':');
    const auto dir = searchPath.substr(0, colon);
    // Relative entries would run whatever the current directory offers.
    if (dir.starts_with('/')) {
      const std::string candidate = std::string(dir) + "/" + n;
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    searchPath.remove_prefix(colon + 1);
  }
  return fail(wrapf(errNotFoundInPath, "exec: {}", quote(n)));
}

Result<std::string> lookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  // Without PATH, search where execvp would.
  return lookPathIn(name, path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
}

Result<ProcessResult> runProcess(const Context& ctx, std::span<const std::string> argv,
                                 RunOptions options) {
  if (argv.empty()) return fail(Error("exec: no command"));
  const std::string what = "run " + argv[0];
  const std::string path = TRY(lookPath(argv[0]));
  TRY(ctx.err());

  ProcessResult result;
  auto [outR, outW] = TRY(makePipe(what));
  std::optional<std::pair<Fd, Fd>> errPipe;
  if (!options.combineOutput) errPipe = TRY(makePipe(what));
  const int errW = errPipe ? errPipe->second.get() : outW.get();
  const pid_t pid = TRY(spawn(path, argv, outW.get(), errW, "start " + path));
  outW.reset();
  if (errPipe) errPipe->second.reset();

  std::vector<Stream> streams;
  streams.push_back({std::move(outR), &result.out});
  if (errPipe) streams.push_back({std::move(errPipe->first), &result.err});
  // Wait for output and for the child's end at once: the pidfd turns
  // readable when it exits.
  Fd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Fd ep(::epoll_create1(EPOLL_CLOEXEC));
  for (auto& s : streams) {
    (void)::fcntl(s.fd.get(), F_SETFL, O_NONBLOCK);
    epoll_event ev{EPOLLIN, {.fd = s.fd.get()}};
    (void)::epoll_ctl(ep.get(), EPOLL_CTL_ADD, s.fd.get(), &ev);
  }
  if (pidFd.valid()) {
    epoll_event ev{EPOLLIN, {.fd = pidFd.get()}};
    (void)::epoll_ctl(ep.get(), EPOLL_CTL_ADD, pidFd.get(), &ev);
  }

  for (;;) {
    for (auto& s : streams) {
      if (s.fd.valid() && !s.drain()) {
        (void)::epoll_ctl(ep.get(), EPOLL_CTL_DEL, s.fd.get(), nullptr);
        s.fd.reset();
      }
    }
    int status = 0;
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited < 0 && errno == ECHILD) {
      // Someone set SIGCHLD to SIG_IGN, so the kernel reaped the child and
      // its status is gone; waiting on would never end.
      return fail(systemError(ECHILD, what + ": wait"));
    }
    if (waited == pid) {
      // Everything the child wrote is in the pipes now; a process it left
      // behind may keep them open, so take what is there and stop.
      for (auto& s : streams) {
        if (s.fd.valid()) s.drain();
      }
      return withStatus(std::move(result), status);
    }
    // Without a pidfd (kernels before 5.3) look at the child now and then.
    std::optional<TimePoint> recheck;
    if (!pidFd.valid() || !ep.valid()) recheck = Clock::now() + std::chrono::milliseconds(20);
    auto ready = ctx.waitFd(ep.valid() ? ep.get() : -1, POLLIN, recheck);
    if (!ready) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail(wrapf(ready.error(), "{}", what));
    }
  }
}

}  // namespace korvane::platform
