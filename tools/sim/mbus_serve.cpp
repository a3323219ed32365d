/*
 * Carries bytes between one master and the simulated bus. serve() collects what a Line reads in a
 * FrameReader, hands each complete frame to the Bus and writes the answer back on the same Line.
 * Both Line classes report a passed deadline as a read of 0, which serve() takes as silence, while
 * a failed read ends its loop. Threads may share one BusLog, whose lines are written under a
 * mutex.
 */
#include "sim/mbus_serve.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/text.hpp"
#include "base/timestamp.hpp"
#include "platform/pty.hpp"

namespace korvane::sim::mbus {

namespace {

using namespace std::chrono_literals;

// A meter's receiver gives up on a frame after this much silence in it.
constexpr Duration frameIdle = 100ms;
// An answer nobody takes off the line within this time is dropped, as the
// bus would drop it; the meter does not wait for the master.
constexpr Duration writeLimit = 1s;

}  // namespace

Result<size_t> PtyLine::read(const Context& ctx, std::span<uint8_t> buf,
                             std::optional<TimePoint> until) {
  while (true) {
    if (!TRY(ctx.waitFd(master_, POLLIN, until))) return 0;
    const ssize_t n = ::read(master_, buf.data(), buf.size());
    if (n > 0) return static_cast<size_t>(n);
    // Nothing was read after all, so wait again; the deadline is absolute and does not move.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n == 0) return fail(platform::errEOF);
    return fail(platform::systemError(errno, "read pty"));
  }
}

Result<> PtyLine::write(const Context& ctx, std::span<const uint8_t> bytes) {
  // One limit covers all partial writes, so a slow reader cannot stretch it. On timeout, bytes
  // already written stay sent: with 12 of 20 written, the error reports 8 dropped.
  const TimePoint limit = Clock::now() + writeLimit;
  while (!bytes.empty()) {
    if (!TRY(ctx.waitFd(master_, POLLOUT, limit))) {
      return fail(errorf("write pty: nobody reads the line, {} bytes dropped", bytes.size()));
    }
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return fail(platform::systemError(errno, "write pty"));
    }
  }
  return {};
}

std::optional<platform::SerialSettings> PtyLine::settings() const {
  auto s = platform::ptySettings(master_);
  if (!s) return std::nullopt;
  return *s;
}

Result<size_t> TcpLine::read(const Context& ctx, std::span<uint8_t> buf,
                             std::optional<TimePoint> until) {
  conn_.setReadDeadline(until);
  auto n = conn_.read(ctx, buf);
  // Silence is no failure here: serve() needs the 0 to drop an unfinished frame and keep the
  // client.
  if (!n && n.error().is(platform::errIOTimeout)) return 0;
  return n;
}

Result<> TcpLine::write(const Context& ctx, std::span<const uint8_t> bytes) {
  conn_.setWriteDeadline(Clock::now() + writeLimit);
  return conn_.writeAll(ctx, bytes);
}

void BusLog::frame(std::string_view line, std::string_view what, std::span<const uint8_t> bytes) {
  if (enabled_) write(line, fmt::format("{} {}", what, hexSpaced(bytes)));
}

void BusLog::event(std::string_view line, std::string_view text) {
  if (enabled_) write(line, text);
}

void BusLog::error(std::string_view line, const Error& err) {
  write(line, "error: " + err.message());
}

void BusLog::write(std::string_view line, std::string_view text) {
  // The pseudo-terminal and a gateway session log from different threads; the lock keeps each line
  // whole.
  std::lock_guard lock(mu_);
  out_ << formatTimestampUTC(std::chrono::system_clock::now()) << ' ' << line << ' ' << text
       << '\n';
  out_.flush();
}

Result<> serve(const Context& ctx, Line& line, Bus& bus, const LineBehaviour& how, BusLog& log) {
  FrameReader reader;
  std::array<uint8_t, 512> buf;
  TimePoint lastByte{};
  int answers = 0;
  while (true) {
    std::optional<TimePoint> until;
    // Only an unfinished frame sets a deadline. If 3 bytes of a 5-byte short frame arrive and then
    // 100 ms pass, the read gives 0 and the 3 bytes are dropped.
    if (reader.pending()) until = lastByte + frameIdle;
    auto n = line.read(ctx, buf, until);
    if (!n) {
      if (n.error().is(platform::errEOF)) return {};
      return fail(n.error());
    }
    if (*n == 0) {
      if (reader.pending()) log.frame(line.name(), "drop", reader.takePending());
      continue;
    }
    lastByte = Clock::now();
    if (how.echo) {
      TRY(line.write(ctx, std::span(buf.data(), *n)));
      log.frame(line.name(), "echo", std::span(buf.data(), *n));
    }
    reader.push(std::span(buf.data(), *n));

    // One read can complete several frames, answered in order; an incomplete tail stays in the
    // reader for the next read.
    while (auto r = reader.next()) {
      if (!r->frame) {
        log.frame(line.name(), "drop", r->raw);
        continue;
      }
      log.frame(line.name(), "rx", r->raw);
      const Bytes answer = bus.handle(*r->frame, line.settings());
      if (answer.empty()) continue;
      TRY(ctx.sleep(how.delay));
      // An answer that cannot be sent is logged and not counted, and the master may ask again;
      // only an ended context stops the loop here.
      if (auto w = line.write(ctx, answer); !w) {
        TRY(ctx.err());
        log.error(line.name(), w.error());
        continue;
      }
      log.frame(line.name(), "tx", answer);
      // Counting starts at 1, so a cutAfter of 0 never matches.
      if (++answers == how.cutAfter) return {};
    }
  }
}

}  // namespace korvane::sim::mbus
