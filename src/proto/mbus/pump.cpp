#include "proto/mbus/pump.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/parity_marks.hpp"

namespace korvane::mbus {
namespace {

Result<platform::Fd> newEventFd() {
  platform::Fd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.valid()) return fail(platform::systemError(errno, "mbus: eventfd for the byte pump"));
  return fd;
}

// Makes an eventfd readable or not; `raised` tracks its state.
void setLevel(const platform::Fd& fd, bool& raised, bool want) {
  // Skipping repeats keeps the eventfd's counter at 0 or 1, and one read brings it back to 0.
  if (raised == want) return;
  uint64_t v = 1;
  if (want) {
    [[maybe_unused]] auto n = ::write(fd.get(), &v, sizeof v);
  } else {
    [[maybe_unused]] auto n = ::read(fd.get(), &v, sizeof v);
  }
  raised = want;
}

}  // namespace

Result<std::shared_ptr<ByteQueue>> ByteQueue::create() {
  std::shared_ptr<ByteQueue> q(new ByteQueue());
  q->readable_ = TRY(newEventFd());
  q->writable_ = TRY(newEventFd());
  std::lock_guard lock(q->mu_);
  q->signalLocked();
  return q;
}

void ByteQueue::signalLocked() {
  setLevel(readable_, readableRaised_, count_ > 0 || end_.has_value());
  setLevel(writable_, writableRaised_, count_ < capacity);
}

// The lock is dropped before each wait so that the reader can make room. With 4000 bytes queued, a
// block of 256 puts in 96 and waits with 160 left; the 96 stay queued if the context ends.
Result<> ByteQueue::put(const Context& ctx, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    {
      std::lock_guard lock(mu_);
      while (!bytes.empty() && count_ < capacity) {
        ring_[(head_ + count_) % capacity] = bytes.front();
        // Slots are reused, so the mark of an earlier damaged byte must be cleared.
        damaged_[(head_ + count_) % capacity] = false;
        ++count_;
        bytes = bytes.subspan(1);
      }
      signalLocked();
    }
    // Room made since the unlock has left the eventfd raised, so the wait cannot miss it.
    if (!bytes.empty()) TRY(ctx.waitFd(writable_.get(), POLLIN));
  }
  return {};
}

Result<> ByteQueue::putDamaged(const Context& ctx) {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (count_ < capacity) {
        ring_[(head_ + count_) % capacity] = 0;
        damaged_[(head_ + count_) % capacity] = true;
        ++count_;
        signalLocked();
        return {};
      }
    }
    TRY(ctx.waitFd(writable_.get(), POLLIN));
  }
}

void ByteQueue::finish(Error why) {
  std::lock_guard lock(mu_);
  // The first reason stays. Nothing clears it, so readable_ remains raised and later readers do
  // not block.
  if (!end_) end_ = std::move(why);
  signalLocked();
}

Result<uint8_t> ByteQueue::readByte(const Context& ctx) {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (count_ > 0) {
        const uint8_t b = ring_[head_];
        const bool damaged = damaged_[head_];
        head_ = (head_ + 1) % capacity;
        --count_;
        signalLocked();
        // The byte is already removed, so the next call continues with the one after it.
        if (damaged) return fail(platform::errParity);
        return b;
      }
      if (end_) return fail(*end_);
    }
    TRY(ctx.waitFd(readable_.get(), POLLIN));
  }
}

size_t ByteQueue::drain() {
  std::lock_guard lock(mu_);
  const size_t n = count_;
  head_ = count_ = 0;
  signalLocked();
  return n;
}

Result<std::unique_ptr<PipeReader>> PipeReader::start(Source source) {
  auto queue = TRY(ByteQueue::create());
  auto [stopCtx, stop] = Context::background().withCancel();
  std::unique_ptr<PipeReader> pump(new PipeReader(queue, stopCtx, stop));
  try {
    // The thread shares ownership of the queue and run is static, so it needs nothing from the
    // PipeReader object.
    pump->thread_ = std::thread(run, std::move(source), std::move(queue), std::move(stopCtx));
  } catch (const std::system_error& e) {
    return fail(errorf("mbus: start the byte pump: {}", e.what()));
  }
  return pump;
}

PipeReader::~PipeReader() {
  stop_();
  // Every wait of the thread watches the stop signal, so this returns at once.
  if (thread_.joinable()) thread_.join();
}

void PipeReader::run(const Source& source, const std::shared_ptr<ByteQueue>& queue,
                     const Context& stopCtx) {
  std::array<uint8_t, 256> buf;
  while (!stopCtx.done()) {
    auto n = source(stopCtx, buf);
    if (!n && n.error().is(platform::errParity)) {
      if (!queue->putDamaged(stopCtx)) return;
      continue;
    }
    if (!n) {
      // A line that is gone stays gone: reading it again would spin.
      if (!stopCtx.done()) queue->finish(n.error());
      return;
    }
    if (!queue->put(stopCtx, std::span(buf).first(*n))) return;
  }
}

}  // namespace korvane::mbus
