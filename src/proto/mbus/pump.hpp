#pragma once

// The byte pump of a serial line: a background thread that reads the port
// all the time and copies every byte into a 4096-byte queue, so that
// exchanges see late answers and the bytes of colliding answers too. It
// waits in poll(2) while the line is silent and while the queue is full, and
// a stop ends those waits at once.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "base/context.hpp"
#include "platform/fd.hpp"
#include "proto/mbus/frames.hpp"

namespace korvane::mbus {

// A first-in first-out queue of received bytes. One writer (the pump) and
// one reader at a time; both wait on eventfds so contexts can end the waits.
class ByteQueue final : public ByteSource {
 public:
  static constexpr size_t capacity = 4096;

  static Result<std::shared_ptr<ByteQueue>> create();

  // Appends the bytes in order, waiting while the queue is full. Fails with
  // the context's error when it ends first.
  Result<> put(const Context& ctx, std::span<const uint8_t> bytes);
  // Appends a byte that arrived damaged: its reader gets platform::errParity.
  Result<> putDamaged(const Context& ctx);
  // No more bytes will come: once the queued ones are read, readers get `why`.
  void finish(Error why);

  Result<uint8_t> readByte(const Context& ctx) override;
  // Removes the bytes queued at this moment, without waiting; yields their count.
  size_t drain();

 private:
  ByteQueue() = default;
  // Raises or lowers the eventfds to match the queue: `readable_` while bytes
  // (or the end) wait, `writable_` while there is room.
  void signalLocked();

  std::mutex mu_;
  std::array<uint8_t, capacity> ring_{};
  std::array<bool, capacity> damaged_{};
  size_t head_ = 0;
  size_t count_ = 0;
  std::optional<Error> end_;
  platform::Fd readable_;
  platform::Fd writable_;
  bool readableRaised_ = false;
  bool writableRaised_ = false;
};

// The running pump and its queue.
class PipeReader final : public ByteSource {
 public:
  // Reads up to buf.size() bytes; 0 when nothing came in its own time limit.
  // Ends with the context's error when the pump is stopped.
  using Source = std::function<Result<size_t>(const Context&, std::span<uint8_t>)>;

  // Starts a thread that copies what `source` delivers into a new queue. A
  // source error other than the stop ends the pump; the queue then yields
  // that error after the bytes read before it. A byte the source reports
  // damaged (platform::errParity) is queued as such and the pump goes on.
  static Result<std::unique_ptr<PipeReader>> start(Source source);
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  Result<uint8_t> readByte(const Context& ctx) override { return queue_->readByte(ctx); }
  size_t drain() { return queue_->drain(); }

 private:
  PipeReader(std::shared_ptr<ByteQueue> queue, Context stopCtx, Canceler stop)
      : queue_(std::move(queue)), stopCtx_(std::move(stopCtx)), stop_(std::move(stop)) {}
  static void run(const Source& source, const std::shared_ptr<ByteQueue>& queue,
                  const Context& stopCtx);

  std::shared_ptr<ByteQueue> queue_;
  Context stopCtx_;
  Canceler stop_;
  std::thread thread_;
};

}  // namespace korvane::mbus
