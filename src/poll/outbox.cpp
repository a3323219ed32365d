#include "poll/outbox.hpp"

#include <algorithm>

namespace korvane::poll {

namespace {

// A page takes messages until it holds this much (or one message, however
// large): big enough that a sender takes many messages at once, small enough
// that a few of them make the spares.
constexpr size_t pageBytes = size_t{64} * 1024;

// The most the pages kept for the messages to come may take: a few
// confirmations' worth at a service's pace, whatever the size of a message.
constexpr size_t maxSpareBytes = size_t{256} * 1024;

}  // namespace

bool Outbox::Push(std::string_view subject, std::string_view payload, Retain retain) {
  const size_t messageBytes = subject.size() + 1 + payload.size();
  const auto size = static_cast<int64_t>(messageBytes - 1);
  if (bytes_ + size > bound_) {
    ++dropped_;
    return false;
  }
  Page& page = openPage(messageBytes);
  const size_t at = page.text_.size();
  page.slots_.push_back({at, subject.size(), payload.size(), retain});
  // In one step: the page grows as a string grows, and nothing is written twice.
  page.text_.resize_and_overwrite(at + messageBytes, [&](char* p, size_t) {
    char* nul = std::copy(subject.begin(), subject.end(), p + at);
    *nul = '\0';
    std::copy(payload.begin(), payload.end(), nul + 1);
    return at + messageBytes;
  });
  bytes_ += size;
  ++held_;
  return true;
}

Outbox::Page& Outbox::openPage(size_t messageBytes) {
  if (pages_.size() > sent_) {
    Page& last = pages_.back();
    if (last.text_.size() + messageBytes <= pageBytes || last.slots_.empty()) return last;
  }
  if (spare_.empty()) {
    pages_.emplace_back().text_.reserve(pageBytes);
  } else {
    spareBytes_ -= spare_.back().capacityBytes();
    pages_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
  Page& page = pages_.back();
  page.first_ = Pushed();
  return page;
}

void Outbox::TakeUnsent(std::vector<const Page*>& batch) {
  batch.clear();
  for (; sent_ < pages_.size(); ++sent_) batch.push_back(&pages_[sent_]);
}

size_t Outbox::ConfirmSent() {
  size_t messages = 0;
  for (; sent_ > 0; --sent_) {
    Page& page = pages_.front();
    messages += page.size();
    // One NUL after each subject.
    bytes_ -= static_cast<int64_t>(page.text_.size() - page.size());
    if (spareBytes_ + page.capacityBytes() <= maxSpareBytes) {
      page.text_.clear();
      page.slots_.clear();
      spareBytes_ += page.capacityBytes();
      spare_.push_back(std::move(page));
    }
    pages_.pop_front();
  }
  held_ -= messages;
  confirmed_ += messages;
  return messages;
}

}  // namespace korvane::poll
