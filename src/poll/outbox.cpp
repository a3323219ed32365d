#include "poll/outbox.hpp"

namespace korvane::poll {

namespace {

// The most the buffers kept for the messages to come may take: a few
// confirmations' worth at a service's pace, whatever the size of a message.
constexpr size_t maxSpareBytes = size_t{256} * 1024;

}  // namespace

bool Outbox::Push(std::string_view subject, std::string_view payload, Retain retain) {
  const auto size = static_cast<int64_t>(subject.size() + payload.size());
  if (bytes_ + size > bound_) {
    ++dropped_;
    return false;
  }
  std::string text;
  if (!spare_.empty()) {
    text = std::move(spare_.back());
    spare_.pop_back();
    spareBytes_ -= text.capacity();
  }
  text.assign(subject).append(1, '\0').append(payload);
  entries_.push_back(Entry{std::move(text), subject.size(), retain});
  bytes_ += size;
  return true;
}

void Outbox::TakeUnsent(std::vector<const Entry*>& batch) {
  batch.clear();
  for (; sent_ < entries_.size(); ++sent_) batch.push_back(&entries_[sent_]);
}

size_t Outbox::ConfirmSent() {
  const size_t n = sent_;
  for (size_t i = 0; i < n; ++i) {
    std::string& text = entries_.front().text;
    bytes_ -= static_cast<int64_t>(text.size() - 1);
    if (spareBytes_ + text.capacity() <= maxSpareBytes) {
      spareBytes_ += text.capacity();
      spare_.push_back(std::move(text));
    }
    entries_.pop_front();
  }
  sent_ = 0;
  confirmed_ += n;
  return n;
}

}  // namespace korvane::poll
