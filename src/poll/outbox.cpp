/*
 * Keeps held messages in a deque split by an index: entries before it were taken, those from it on
 * still wait. Sending moves the index; only confirming frees bytes.
 */
#include "poll/outbox.hpp"

namespace korvane::poll {

bool Outbox::Push(std::string_view subject, std::string_view payload, Retain retain) {
  const auto size = static_cast<int64_t>(subject.size() + payload.size());
  if (bytes_ + size > bound_) {
    ++dropped_;
    return false;
  }
  Entry& e = entries_.emplace_back(Entry{{}, subject.size(), retain});
  e.text.reserve(subject.size() + 1 + payload.size());
  e.text.append(subject).append(1, '\0').append(payload);
  bytes_ += size;
  return true;
}

std::vector<const Outbox::Entry*> Outbox::TakeUnsent() {
  std::vector<const Entry*> batch;
  batch.reserve(entries_.size() - sent_);
  for (; sent_ < entries_.size(); ++sent_) batch.push_back(&entries_[sent_]);
  return batch;
}

size_t Outbox::ConfirmSent() {
  const size_t n = sent_;
  for (size_t i = 0; i < n; ++i) {
    // Push does not count the NUL, so it comes off here: "ab" with "xyz" is stored as 6 bytes but
    // counts 5.
    bytes_ -= static_cast<int64_t>(entries_.front().text.size() - 1);
    entries_.pop_front();
  }
  sent_ = 0;
  confirmed_ += n;
  return n;
}

}  // namespace korvane::poll
