#pragma once

// The messages a server has not confirmed yet, in publishing order, up to a
// bound in bytes. A sender takes what it has not sent, and either confirms
// it once the server has it or, after a lost connection, rewinds to send
// everything unconfirmed again: a message may arrive twice, never not at all.
//
// Not locked: its owner (Delivery) holds one lock around every call, so
// every call is short: none goes over the messages one by one but Push,
// which copies its one message. Messages are written one after the other
// into pages (one buffer each, up to pageBytes); the sender takes whole
// pages, and a page it took is never written again and stays where it is (a
// deque keeps references across pushes at its back and pops at its front),
// so it may read them unlocked until it confirms or rewinds.
//
// A confirmed page leaves its buffers to the next one, so a running service
// publishes without allocating, and the sender's thread does not free into the
// heaps of the threads that publish.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "poll/link.hpp"

namespace korvane::poll {

class Outbox {
 public:
  using Message = Outgoing;

  // Messages in publishing order, in one buffer.
  class Page {
   public:
    size_t size() const { return slots_.size(); }
    Message operator[](size_t i) const {
      const Slot& s = slots_[i];
      const std::string_view text(text_);
      return {text.substr(s.at, s.subjectSize),
              text.substr(s.at + s.subjectSize + 1, s.payloadSize), s.retain, first_ + i};
    }

   private:
    friend class Outbox;
    struct Slot {
      size_t at;  // where the subject starts in text_
      size_t subjectSize;
      size_t payloadSize;
      Retain retain;
    };
    size_t capacityBytes() const { return text_.capacity() + slots_.capacity() * sizeof(Slot); }

    std::string text_;  // subject, NUL, payload, one message after the other
    std::vector<Slot> slots_;
    uint64_t first_ = 0;  // the number of its first message
  };

  explicit Outbox(int64_t boundBytes) : bound_(boundBytes) {}

  // False when the message would take the held bytes past the bound: it is
  // dropped and counted.
  bool Push(std::string_view subject, std::string_view payload, Retain retain);

  // The pages not sent since the last rewind, in order, into `batch`
  // (cleared first); they count as sent.
  void TakeUnsent(std::vector<const Page*>& batch);
  // Every page taken so far has reached the server: they leave the outbox.
  // Returns how many messages left.
  size_t ConfirmSent();
  // Nothing taken reached the server for sure: all of it is sent again.
  void Rewind() { sent_ = 0; }

  bool HasUnsent() const { return sent_ < pages_.size(); }
  // Messages pushed and confirmed since the start: a flush waits for the
  // second to reach the first.
  uint64_t Pushed() const { return confirmed_ + held_; }
  uint64_t Confirmed() const { return confirmed_; }
  size_t Held() const { return held_; }
  // The subjects and payloads held.
  int64_t Bytes() const { return bytes_; }
  // Messages dropped at the bound since the last call.
  int64_t TakeDropped() { return std::exchange(dropped_, 0); }
  int64_t Dropped() const { return dropped_; }

 private:
  // The page the next message goes to: the last one, unless the sender took
  // it or it is full.
  Page& openPage(size_t messageBytes);

  int64_t bound_;
  int64_t bytes_ = 0;  // subjects and payloads held
  std::deque<Page> pages_;
  std::vector<Page> spare_;  // pages confirmed and emptied, for the next ones
  size_t spareBytes_ = 0;    // their capacity
  size_t sent_ = 0;          // pages_[0, sent_) were taken by the sender
  size_t held_ = 0;          // messages in pages_
  uint64_t confirmed_ = 0;
  int64_t dropped_ = 0;
};

}  // namespace korvane::poll
