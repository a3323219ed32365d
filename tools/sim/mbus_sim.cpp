// korvane-sim mbus: the simulated bus on a pseudo-terminal and/or behind a
// transparent TCP gateway, until SIGINT or SIGTERM.

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include "platform/pty.hpp"
#include "platform/signals.hpp"
#include "platform/tcp.hpp"
#include "sim/devices.hpp"
#include "sim/mbus_options.hpp"
#include "sim/mbus_serve.hpp"

namespace korvane::sim::mbus {

namespace {

using namespace std::chrono_literals;

// What the transport threads work with. It refers to the bus and log on runBus's stack, so runBus
// must join both threads before it returns.
struct Shared {
  Context ctx;
  Canceler stop;
  Bus& bus;
  Duration delay;
  bool echo;
  int cutAfter;
  BusLog& log;
  std::atomic<bool> failed{false};

  // A transport that cannot go on ends the whole simulator.
  void giveUp(std::string_view line, const Error& err) {
    log.error(line, err);
    failed = true;
    // Ends the context for the other transport as well and wakes runBus, which then returns 1
    // because of `failed`.
    stop();
  }
};

void runPty(Shared& s, int master) {
  PtyLine line(master);
  // The 0 keeps cutAfter to gateway clients. Once the context is done, serve's error is just the
  // normal shutdown and must not count as a failure.
  if (auto r = serve(s.ctx, line, s.bus, {s.delay, s.echo, 0}, s.log); !r && !s.ctx.done()) {
    s.giveUp(line.name(), r.error());
  }
}

// Like a transparent serial gateway: one client at a time, whose bytes go
// onto the bus; a second one is closed at once rather than left hanging.
void runGateway(Shared& s, platform::TcpListener& listener) {
  // Set by the accept loop before a session starts and cleared by the session at its end. Sessions
  // hold a reference to this local, so the last one is joined before the function returns.
  std::atomic<bool> busy{false};
  std::thread session;
  while (!s.ctx.done()) {
    auto conn = listener.accept(s.ctx);
    if (!conn) {
      if (s.ctx.done()) break;
      s.log.error("tcp", conn.error());
      discardResult(s.ctx.sleep(100ms), "a pause so that a full descriptor table does not spin");
      continue;
    }
    const std::string peer = conn->remoteAddr();
    if (busy) {
      s.log.event("tcp", "refused " + peer + ": the gateway serves one client at a time");
      discardResult(conn->close(), "refused: the connection is dropped either way");
      continue;
    }
    // The previous session has cleared `busy` but its thread may still be finishing. It must be
    // joined first, as assigning to a joinable std::thread terminates the program.
    if (session.joinable()) session.join();
    busy = true;
    s.log.event("tcp", "client " + peer);
    session = std::thread([&s, &busy, peer, c = std::move(*conn)]() mutable {
      TcpLine line(std::move(c));
      // Unlike a failure on the pseudo-terminal, a client's error is only logged, and the gateway
      // goes on to accept the next one.
      if (auto r = serve(s.ctx, line, s.bus, {s.delay, s.echo, s.cutAfter}, s.log);
          !r && !s.ctx.done()) {
        s.log.error("tcp", r.error());
      }
      s.log.event("tcp", "client " + peer + " left");
      busy = false;
    });
  }
  if (session.joinable()) session.join();
}

int runBus(Options opts, std::ostream& out, std::ostream& err) {
  // A log reader that goes away must not end the bus.
  std::signal(SIGPIPE, SIG_IGN);
  auto [ctx, stop] = Context::background().withCancel();
  // Installed before the "listening" lines go out, so a script that sends a signal as soon as it
  // reads them gets an orderly stop.
  auto signals = platform::SignalNotifier::install(stop);
  if (!signals) {
    err << "korvane-sim mbus: " << signals.error().message() << '\n';
    return 1;
  }

  // Both transports are opened before any thread starts, so a failure here can return 1 with
  // nothing to join.
  std::optional<platform::PtyPair> pty;
  if (opts.rtu) {
    auto p = platform::openPty();
    if (!p) {
      err << "korvane-sim mbus: " << p.error().message() << '\n';
      return 1;
    }
    pty = std::move(*p);
  }
  std::optional<platform::TcpListener> listener;
  if (opts.tcpPort) {
    auto l = platform::TcpListener::listen(fmt::format("127.0.0.1:{}", *opts.tcpPort));
    if (!l) {
      err << "korvane-sim mbus: " << l.error().message() << '\n';
      return 1;
    }
    listener = std::move(*l);
  }
  if (pty) out << "listening rtu " << pty->slavePath << '\n';
  // Prints the listener's own address rather than the option, since port 0 asks for any free port.
  if (listener) out << "listening tcp " << listener->address() << '\n';
  // Without the flush, a program reading these lines through a pipe could wait for them
  // indefinitely.
  out.flush();

  Bus bus(std::move(opts.meters));
  BusLog log(opts.log, err);
  Shared shared{.ctx = ctx,
                .stop = stop,
                .bus = bus,
                .delay = opts.delay,
                .echo = opts.echo,
                .cutAfter = opts.cutAfter,
                .log = log};
  std::thread rtuThread, tcpThread;
  // The thread gets only the descriptor number; `pty` keeps ownership and has to outlive the
  // thread.
  if (pty) rtuThread = std::thread(runPty, std::ref(shared), pty->master.get());
  if (listener) tcpThread = std::thread(runGateway, std::ref(shared), std::ref(*listener));

  discardResult(ctx.waitFd(-1, 0), "waits until a signal or a failed transport ends the context");
  if (rtuThread.joinable()) rtuThread.join();
  if (tcpThread.joinable()) tcpThread.join();
  // Read after the joins, so a failure reported during shutdown still counts. A stop by signal
  // alone gives 0.
  return shared.failed ? 1 : 0;
}

}  // namespace

}  // namespace korvane::sim::mbus

// argv[0] is the word "mbus" and is skipped, so argc must be at least 1. Returns 2 for bad
// options, 1 when the bus cannot start or a transport gives up, otherwise 0.
int runMBusSim(int argc, char** argv) {
  using namespace korvane::sim::mbus;
  auto opts = parseOptions(std::span(argv + 1, static_cast<size_t>(argc - 1)));
  if (!opts) {
    std::cerr << "korvane-sim mbus: " << opts.error().message()
              << "\nRun 'korvane-sim mbus --help' for usage.\n";
    return 2;
  }
  if (opts->help) {
    std::cout << usageText();
    return 0;
  }
  return runBus(std::move(*opts), std::cout, std::cerr);
}
