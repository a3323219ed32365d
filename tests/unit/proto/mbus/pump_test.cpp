/*
 * Exercises the path of received bytes from a line to the reader of frames. A source fills a
 * buffer on the pump's thread, the pump puts the bytes into a queue of fixed capacity, and
 * readByte takes them out one at a time. Errors travel through the same queue and keep their place
 * behind the bytes that came before them. Waits for room or for data end with the context.
 */
#include "proto/mbus/pump.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/parity_marks.hpp"

namespace korvane::mbus {
namespace {

using namespace std::chrono_literals;

// The period of 251 does not divide the 256-byte blocks used below, so a lost or swapped block
// shifts the pattern and shows in the comparison.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

TEST(ByteQueue, FullQueueMakesTheWriterWaitAndKeepsWhatFits) {
  auto q = ByteQueue::create().value();
  // Nobody reads, so the last 100 bytes never fit and the put waits until its 30ms are over. The
  // bytes that did fit stay queued.
  auto put = q->put(Context::background().withTimeout(30ms), pattern(ByteQueue::capacity + 100));
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().is(errDeadlineExceeded));
  EXPECT_EQ(q->drain(), ByteQueue::capacity);
  EXPECT_EQ(q->drain(), 0u);
}

TEST(ByteQueue, EveryByteArrivesInOrderAcrossManyFills) {
  auto q = ByteQueue::create().value();
  // More than five times the capacity, so the writer has to wait for the reader again and again.
  const auto sent = pattern(5 * ByteQueue::capacity + 7);
  std::thread writer([&] {
    for (size_t i = 0; i < sent.size(); i += 256) {
      const size_t n = std::min<size_t>(256, sent.size() - i);
      ASSERT_TRUE(q->put(Context::background(), std::span(sent).subspan(i, n)));
    }
  });
  const Context ctx = Context::background().withTimeout(10s);
  std::vector<uint8_t> got;
  while (got.size() < sent.size()) {
    auto b = q->readByte(ctx);
    ASSERT_TRUE(b) << b.error().message();
    got.push_back(*b);
  }
  writer.join();
  EXPECT_EQ(got, sent);
}

TEST(ByteQueue, TheEndComesAfterTheQueuedBytes) {
  auto q = ByteQueue::create().value();
  const uint8_t bytes[] = {1, 2};
  ASSERT_TRUE(q->put(Context::background(), bytes));
  q->finish(errorf("line gone"));
  EXPECT_EQ(q->readByte(Context::background()).value(), 1);
  EXPECT_EQ(q->readByte(Context::background()).value(), 2);
  // The end is not used up by reading it: each later read returns the same error.
  for (int i = 0; i < 2; ++i) {
    auto b = q->readByte(Context::background());
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "line gone");
  }
}

TEST(ByteQueue, ReadingAnEmptyQueueEndsWithTheContext) {
  auto q = ByteQueue::create().value();
  auto [ctx, cancel] = Context::background().withCancel();
  // The reader has no deadline, so only the cancel from this thread can wake it.
  std::thread canceler([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto b = q->readByte(ctx);
  canceler.join();
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().is(errCanceled));
}

// A source that delivers `chunks` and then waits for the stop (or fails with `end`).
PipeReader::Source scripted(std::vector<std::vector<uint8_t>> chunks,
                            std::optional<Error> end = std::nullopt) {
  // The position is shared through a pointer, so the source can advance it without being mutable,
  // and copies of the source continue from the same place.
  auto next = std::make_shared<size_t>(0);
  return [chunks = std::move(chunks), end = std::move(end), next](
             const Context& ctx, std::span<uint8_t> buf) -> Result<size_t> {
    if (*next < chunks.size()) {
      const auto& c = chunks[(*next)++];
      std::copy(c.begin(), c.end(), buf.begin());
      return c.size();
    }
    if (end) return fail(*end);
    // With no descriptor to watch, this wait ends only through the context.
    TRY(ctx.waitFd(-1, 0));
    return size_t{0};
  };
}

TEST(PipeReader, CopiesWhatTheLineDeliversThenItsError) {
  auto pump =
      PipeReader::start(scripted({{1, 2}, {}, {3}}, errorf("read /dev/pts/9: EOF"))).value();
  const Context ctx = Context::background().withTimeout(5s);
  for (uint8_t want : {1, 2, 3}) EXPECT_EQ(pump->readByte(ctx).value(), want);
  auto b = pump->readByte(ctx);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "read /dev/pts/9: EOF");
}

TEST(PipeReader, DamagedByteIsQueuedAsSuchAndThePumpGoesOn) {
  // A parity error on the acknowledgement: E5 damaged, then a clean E5.
  int calls = 0;
  // The source runs on the pump's thread and uses calls by reference, so calls is declared first
  // and outlives the pump.
  auto pump = PipeReader::start([&](const Context& ctx, std::span<uint8_t> buf) -> Result<size_t> {
                switch (calls++) {
                  case 0:
                    buf[0] = 0x10;
                    return size_t{1};
                  case 1:
                    return fail(wrapf(platform::errParity, "read /dev/pts/9"));
                  case 2:
                    buf[0] = ackByte;
                    return size_t{1};
                  default:
                    TRY(ctx.waitFd(-1, 0));
                    return size_t{0};
                }
              }).value();
  const Context ctx = Context::background().withTimeout(5s);
  EXPECT_EQ(pump->readByte(ctx).value(), 0x10);
  // The damage keeps its place between the two good bytes, so the reader learns where the stream
  // was broken.
  auto damaged = pump->readByte(ctx);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().is(platform::errParity));
  EXPECT_EQ(pump->readByte(ctx).value(), ackByte);
}

TEST(PipeReader, StopsWhileTheLineIsSilentOrTheQueueIsFull) {
  // Each destruction must return: the thread's waits watch the stop signal.
  { auto silent = PipeReader::start(scripted({})).value(); }
  // Written by the pump's thread and read by the test, hence atomic. Once more than the capacity
  // has been offered, the queue cannot take it all.
  std::atomic<size_t> offered{0};
  auto full = PipeReader::start([&](const Context&, std::span<uint8_t> buf) -> Result<size_t> {
                offered += buf.size();
                return buf.size();
              }).value();
  while (offered <= ByteQueue::capacity) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(full->drain(), ByteQueue::capacity);
  // The drain has made room, so the thread may be filling the queue again when it is told to stop.
  full.reset();
}

}  // namespace
}  // namespace korvane::mbus
