#include "poll/delivery.hpp"

#include <fmt/format.h>

#include "base/duration.hpp"

namespace korvane::poll {

namespace {

// After a confirmation failed while the link still looked connected, the
// sender waits this long before it sends again, so that a slow server is
// not flooded with copies.
constexpr Duration retryPause = std::chrono::seconds(1);

// The most messages the sender sends before it asks the server to confirm.
constexpr size_t confirmEvery = 4096;

// How long a sender that sent everything waits for more messages to send
// before it asks the server to confirm what it sent, unless a flush waits
// for it: readings that come in a burst are confirmed with a few round trips
// to the server, not one for every few messages.
constexpr Duration gatherFor = std::chrono::microseconds(200);

size_t messagesIn(std::span<const Outbox::Page* const> pages) {
  size_t n = 0;
  for (const Outbox::Page* p : pages) n += p->size();
  return n;
}

}  // namespace

Delivery::Delivery(std::unique_ptr<Link> link, Log& log, int64_t holdBytes)
    : link_(std::move(link)), log_(log), holdBytes_(holdBytes), box_(holdBytes) {
  link_->SetEvents(*this);
  sender_ = std::thread([this] { run(); });
}

Delivery::~Delivery() {
  std::unique_lock lock(mu_);
  waitConfirmed(lock, Clock::now() + stopWait);
  stopping_ = true;
  stop_.second();
  work_.notify_all();
  lock.unlock();
  sender_.join();
  link_->Close();
  if (const size_t held = box_.Held(); held > 0) {
    write(fmt::format("{} held message(s) not delivered: {}", held,
                      link_->Connected() ? "the server did not confirm them in time"
                                         : "the server is still away"));
  }
}

Result<> Delivery::Publish(std::string_view subject, std::string_view payload, Retain retain) {
  TRY(link_->CheckSubject(subject));
  bool wake = false;
  {
    const std::lock_guard lock(mu_);
    // A message past the bound is not this message's error: drops are
    // counted and logged once per cycle by Flush.
    // A busy sender looks at the outbox again before it waits.
    wake = box_.Push(subject, payload, retain) && idle_;
  }
  // Outside the lock, so that the sender does not wake only to wait for it.
  if (wake) work_.notify_one();
  return {};
}

void Delivery::Flush() {
  std::unique_lock lock(mu_);
  if (const int64_t dropped = box_.TakeDropped(); dropped > 0) {
    write(fmt::format("{} message(s) dropped: the held messages reached their bound", dropped));
  }
  if (!link_->Connected()) return;
  if (!waitConfirmed(lock, Clock::now() + confirmWait) && link_->Connected()) {
    log_.Write(fmt::format("korvane poll: {} flush: {} message(s) not confirmed within {}\n",
                           link_->Name(), box_.Held(), formatDuration(confirmWait)));
  }
}

bool Delivery::waitConfirmed(std::unique_lock<std::mutex>& lock, TimePoint until) {
  const uint64_t target = box_.Pushed();
  // A sender that gathers more messages asks for their confirmation at once.
  ++waiting_;
  work_.notify_one();
  const bool confirmed = confirmed_.wait_until(lock, until, [&] {
    return box_.Confirmed() >= target || !link_->Connected() || stopping_;
  }) && box_.Confirmed() >= target;
  --waiting_;
  return confirmed;
}

void Delivery::LinkLost() {
  write(fmt::format("connection lost; holding messages (up to {} bytes) until it is back",
                    holdBytes_));
  const std::lock_guard lock(mu_);
  confirmed_.notify_all();
}

void Delivery::LinkBack() {
  const std::lock_guard lock(mu_);
  back_ = true;
  work_.notify_one();
}

void Delivery::run() {
  std::vector<const Outbox::Page*> batch;
  std::unique_lock lock(mu_);
  for (;;) {
    idle_ = true;
    // The link is asked last: its own lock may wait for a write to the
    // server, and publishers wait for ours meanwhile.
    work_.wait(lock,
               [this] { return stopping_ || ((back_ || box_.HasUnsent()) && link_->Connected()); });
    idle_ = false;
    if (stopping_) return;
    const bool announce = std::exchange(back_, false);
    // What was published while a batch went out goes out next, before the
    // one confirmation for all of them: a round trip to the server for many
    // messages, not for each batch.
    size_t held = 0, sent = 0;
    uint64_t session = 0;
    bool delivered = true;
    do {
      box_.TakeUnsent(batch);
      const size_t taken = messagesIn(batch);
      const bool first = sent == 0;
      if (first) held = taken;
      sent += taken;
      lock.unlock();
      if (first) session = link_->Session();
      delivered = send(batch, session);
      lock.lock();
    } while (delivered && sent < confirmEvery && !stopping_ && moreToSend(lock));
    if (delivered) {
      lock.unlock();
      delivered = confirm(session);
      lock.lock();
    }
    if (delivered) {
      box_.ConfirmSent();
      if (announce) {
        write(fmt::format("connection back to {}; {} held message(s) delivered",
                          link_->ConnectedURL(), held));
      }
      confirmed_.notify_all();
      continue;
    }
    box_.Rewind();
    back_ = back_ || announce;
    if (link_->Connected()) work_.wait_for(lock, retryPause, [this] { return stopping_; });
  }
}

bool Delivery::moreToSend(std::unique_lock<std::mutex>& lock) {
  if (!box_.HasUnsent() && waiting_ == 0) {
    work_.wait_for(lock, gatherFor, [this] { return stopping_ || waiting_ > 0; });
  }
  return box_.HasUnsent() && !stopping_;
}

bool Delivery::send(std::span<const Outbox::Page* const> batch, uint64_t session) {
  for (const Outbox::Page* page : batch) {
    for (size_t i = 0; i < page->size(); ++i) {
      const Outbox::Message m = (*page)[i];
      auto sent = link_->Send(m.subject, m.payload, m.retain);
      if (sent) continue;
      if (!link_->Connected() || link_->Session() != session) return false;
      // The connection is fine: the server refuses this message for good.
      write(fmt::format("publish {}: {}; message dropped", m.subject, sent.error()));
    }
  }
  return true;
}

bool Delivery::confirm(uint64_t session) {
  return link_->Confirm(stop_.first, confirmWait).has_value() && link_->Session() == session;
}

void Delivery::write(std::string_view what) {
  log_.Write(fmt::format("korvane poll: {}: {}\n", link_->Name(), what));
}

Result<> Fanout::Publish(std::string_view subject, std::string_view payload, Retain retain) {
  Result<> first;
  for (Publisher* p : to_) {
    if (auto r = p->Publish(subject, payload, retain); !r && first) first = std::move(r);
  }
  return first;
}

void Fanout::Flush() {
  for (Publisher* p : to_) p->Flush();
}

}  // namespace korvane::poll
