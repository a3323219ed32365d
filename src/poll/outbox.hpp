#pragma once

// The messages a server has not confirmed yet, in publishing order, up to a
// bound in bytes. A sender takes what it has not sent, and either confirms
// it once the server has it or, after a lost connection, rewinds to send
// everything unconfirmed again: a message may arrive twice, never not at all.
//
// Not locked: its owner (Delivery) holds one lock around every call. The
// entries a sender took stay where they are (a deque keeps references across
// pushes at its back and pops at its front), so it may read them unlocked
// until it confirms or rewinds.
//
// A confirmed message leaves its buffer to the next one, so a running service
// publishes without allocating, and the sender's thread does not free into the
// heaps of the threads that publish.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "poll/publisher.hpp"

namespace korvane::poll {

class Outbox {
 public:
  struct Entry {
    std::string text;  // subject, NUL (C clients want one), payload
    size_t subjectSize;
    Retain retain;
    // Followed by a NUL.
    std::string_view subject() const { return std::string_view(text).substr(0, subjectSize); }
    std::string_view payload() const { return std::string_view(text).substr(subjectSize + 1); }
  };

  explicit Outbox(int64_t boundBytes) : bound_(boundBytes) {}

  // False when the message would take the held bytes past the bound: it is
  // dropped and counted.
  bool Push(std::string_view subject, std::string_view payload, Retain retain);

  // The entries not sent since the last rewind, in order, into `batch`
  // (cleared first); they count as sent.
  void TakeUnsent(std::vector<const Entry*>& batch);
  // Every entry taken so far has reached the server: they leave the outbox.
  // Returns how many left.
  size_t ConfirmSent();
  // Nothing taken reached the server for sure: all of it is sent again.
  void Rewind() { sent_ = 0; }

  bool HasUnsent() const { return sent_ < entries_.size(); }
  // Messages pushed and confirmed since the start: a flush waits for the
  // second to reach the first.
  uint64_t Pushed() const { return confirmed_ + entries_.size(); }
  uint64_t Confirmed() const { return confirmed_; }
  size_t Held() const { return entries_.size(); }
  int64_t TakeDropped() { return std::exchange(dropped_, 0); }

 private:
  int64_t bound_;
  int64_t bytes_ = 0;
  std::deque<Entry> entries_;
  std::vector<std::string> spare_;  // buffers of confirmed messages, for the next ones
  size_t spareBytes_ = 0;           // their capacity
  size_t sent_ = 0;                 // entries_[0, sent_) were taken by the sender
  uint64_t confirmed_ = 0;
  int64_t dropped_ = 0;
};

}  // namespace korvane::poll
