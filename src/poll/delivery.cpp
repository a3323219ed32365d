#include "poll/delivery.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/duration.hpp"

namespace korvane::poll {

namespace {

// After a batch did not get through while the link still looked connected,
// the sender waits before it sends again, so that a slow server is not
// flooded with copies: this long after the first failure, twice as long
// after each next one in a row, up to maxRetryPause.
constexpr Duration retryPause = std::chrono::seconds(1);
constexpr Duration maxRetryPause = std::chrono::seconds(8);

// The most messages the sender sends before it asks the server to confirm.
constexpr size_t confirmEvery = 4096;

// How long a sender that sent everything waits for more messages to send
// before it asks the server to confirm what it sent, unless someone waits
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
    : link_(std::move(link)),
      log_(log),
      holdBytes_(holdBytes),
      box_(holdBytes),
      lastServer_(link_->ConnectedURL()) {
  link_->SetEvents(*this);
  sender_ = std::thread([this] { run(); });
}

Delivery::~Delivery() {
  std::unique_lock lock(mu_);
  waitConfirmed(lock, Clock::now() + confirmWait);
  stopping_ = true;
  stop_.second();
  work_.notify_all();
  lock.unlock();
  sender_.join();
  // Asked before closing, which leaves every link unconnected.
  const bool connected = link_->Connected();
  link_->Close();
  if (const size_t held = box_.Held(); held > 0) {
    write(fmt::format(
        "{} held message(s) not delivered: {}", held,
        connected ? "the server did not confirm them in time" : "the server is still away"));
  }
}

Result<> Delivery::Publish(std::string_view subject, std::string_view payload, Retain retain) {
  if (auto ok = link_->Check(subject, payload.size()); !ok) {
    const std::lock_guard lock(mu_);
    ++refused_;
    return ok;
  }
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
    droppedBound_ += static_cast<uint64_t>(dropped);
    write(fmt::format("{} message(s) dropped: the held messages reached their bound", dropped));
  }
}

bool Delivery::Settle(Duration limit) {
  std::unique_lock lock(mu_);
  return waitConfirmed(lock, Clock::now() + limit);
}

DeliveryStats Delivery::Stats() const {
  DeliveryStats s{.link = std::string(link_->Name()), .server = {}, .up = link_->Connected()};
  std::string url = s.up ? link_->ConnectedURL() : std::string();
  const std::lock_guard lock(mu_);
  // While away, the server last connected to: a metric keeps its labels.
  if (!url.empty()) lastServer_ = std::move(url);
  s.server = lastServer_;
  s.published = box_.Pushed();
  s.confirmed = box_.Confirmed();
  s.resent = resent_;
  s.droppedBound = droppedBound_ + static_cast<uint64_t>(box_.Dropped());
  s.droppedRefused = refused_;
  s.reconnects = reconnects_;
  s.outboxBytes = box_.Bytes();
  return s;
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

std::string Delivery::connectSubject() const {
  return fmt::format("{}: connect", link_->Name());
}

std::string Delivery::lostSubject() const {
  return fmt::format("{}: lost", link_->Name());
}

std::string Delivery::deliverSubject() const {
  return fmt::format("{}: deliver", link_->Name());
}

void Delivery::LinkLost() {
  // A connection that comes back only to be lost again (a server that
  // closes it for every message it holds) is named once, as its failures.
  log_.Warn(lostSubject(),
            fmt::format("korvane poll: {}: connection lost; holding messages (up to {} bytes) "
                        "until it is back\n",
                        link_->Name(), holdBytes_));
  const std::lock_guard lock(mu_);
  lost_ = true;
  confirmed_.notify_all();
}

void Delivery::LinkFailed(const Error& why) {
  log_.Warn(connectSubject(),
            fmt::format("korvane poll: {}: {}; trying again\n", link_->Name(), why.message()));
}

void Delivery::LinkBack() {
  const std::lock_guard lock(mu_);
  ++reconnects_;
  back_ = true;
  work_.notify_one();
}

void Delivery::run() {
  std::vector<const Outbox::Page*> batch;
  std::unique_lock lock(mu_);
  bool again = false;  // the outbox was rewound: what goes out now went out before
  for (;;) {
    idle_ = true;
    // The link is asked last: its own lock may wait for a write to the
    // server, and publishers wait for ours meanwhile.
    work_.wait(lock,
               [this] { return stopping_ || ((back_ || box_.HasUnsent()) && link_->Connected()); });
    idle_ = false;
    if (stopping_) return;
    // The sender may find the connection back before the link says so: the
    // first round delivered after a loss says it is back, whichever woke it.
    back_ = false;
    const bool announce = lost_;
    // What was published while a batch went out goes out next, before the
    // one confirmation for all of them: a round trip to the server for many
    // messages, not for each batch.
    size_t held = 0, sent = 0;
    uint64_t session = 0;
    Result<> delivered;
    do {
      box_.TakeUnsent(batch);
      const size_t taken = messagesIn(batch);
      if (std::exchange(again, false)) resent_ += taken;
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
        lost_ = false;
        // Well again: the next trouble is written at once, even when it
        // comes before this line is out.
        log_.Forget(lostSubject());
        log_.Forget(connectSubject());
        write(fmt::format("connection back to {}; {} held message(s) delivered",
                          link_->ConnectedURL(), held));
      }
      if (std::exchange(failures_, 0) > 0) log_.Ok(deliverSubject());
      confirmed_.notify_all();
      continue;
    }
    box_.Rewind();
    again = true;
    retryLater(lock, delivered.error());
  }
}

void Delivery::retryLater(std::unique_lock<std::mutex>& lock, const Error& why) {
  if (stopping_ || !link_->Connected()) return;
  const Duration pause =
      std::min<Duration>(retryPause * (1 << std::min(failures_, 6)), maxRetryPause);
  ++failures_;
  lock.unlock();
  log_.Warn(deliverSubject(), fmt::format("korvane poll: {}: not confirmed: {}; sending again\n",
                                          link_->Name(), why.message()));
  lock.lock();
  work_.wait_for(lock, pause, [this] { return stopping_; });
}

bool Delivery::moreToSend(std::unique_lock<std::mutex>& lock) {
  if (!box_.HasUnsent() && waiting_ == 0) {
    work_.wait_for(lock, gatherFor, [this] { return stopping_ || waiting_ > 0; });
  }
  return box_.HasUnsent() && !stopping_;
}

Result<> Delivery::send(std::span<const Outbox::Page* const> batch, uint64_t session) {
  for (const Outbox::Page* page : batch) {
    for (size_t i = 0; i < page->size(); ++i) {
      TRY(link_->Send((*page)[i]));
    }
  }
  if (link_->Session() != session) return fail(Error("connection made anew while sending"));
  return {};
}

Result<> Delivery::confirm(uint64_t session) {
  TRY(link_->Confirm(stop_.first, link_->AckWait()));
  if (link_->Session() != session) return fail(Error("connection made anew while confirming"));
  return {};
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
