#include "poll/delivery.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::poll {
namespace {

using namespace std::chrono_literals;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A server on the other side of a link: what is sent is in flight until a
// confirmation succeeds; a lost connection loses what is in flight. What
// arrived is kept by the test, so it can be read after the link is gone.
class FakeLink final : public Link {
 public:
  explicit FakeLink(std::vector<std::string>& arrived) : arrived_(arrived) {}
  std::string_view Name() const override { return "fake"; }
  void SetEvents(LinkEvents& events) override { events_ = &events; }
  bool Connected() const override {
    const std::lock_guard lock(mu_);
    return connected_;
  }
  uint64_t Session() const override {
    const std::lock_guard lock(mu_);
    return session_;
  }
  std::string ConnectedURL() const override { return "fake://server"; }
  Result<> Check(std::string_view subject, size_t) const override {
    if (subject.empty()) return fail(Error("invalid subject"));
    return {};
  }
  Result<> Send(const Outgoing& m) override {
    const std::lock_guard lock(mu_);
    if (!connected_) return fail(Error("not connected"));
    if (m.payload == "full" && std::exchange(fullOnce_, false)) return fail(Error("buffer full"));
    inFlight_.push_back(fmt::format("{} {} #{}", m.subject, m.payload, m.seq));
    return {};
  }
  Duration AckWait() const override { return std::chrono::seconds(10); }
  Result<> Confirm(const Context& ctx, Duration timeout) override {
    bool lost = false;
    {
      std::unique_lock lock(mu_);
      // A frozen server takes what is sent and answers nothing.
      thawed_.wait_for(lock, timeout, [&] { return !frozen_ || ctx.done(); });
      if (frozen_) return fail(Error(ctx.done() ? "canceled" : "no answer"));
      lost = std::exchange(dieAtConfirm_, false);
      if (!lost) {
        arrived_.insert(arrived_.end(), inFlight_.begin(), inFlight_.end());
        inFlight_.clear();
      }
    }
    if (lost) {
      lose();
      return fail(Error("connection lost"));
    }
    return {};
  }
  void Close() override {
    const std::lock_guard lock(mu_);
    connected_ = false;
    frozen_ = false;
    thawed_.notify_all();
  }

  // The server goes away, with whatever was in flight.
  void lose() {
    {
      const std::lock_guard lock(mu_);
      connected_ = false;
      ++session_;
      inFlight_.clear();
    }
    events_->LinkLost();
  }
  void back() {
    {
      const std::lock_guard lock(mu_);
      connected_ = true;
      ++session_;
    }
    events_->LinkBack();
  }
  void freeze(bool frozen) {
    const std::lock_guard lock(mu_);
    frozen_ = frozen;
    thawed_.notify_all();
  }
  // The connection cannot take the next message "full" for now.
  void fullOnce() {
    const std::lock_guard lock(mu_);
    fullOnce_ = true;
  }
  // The next confirmation finds the connection dead.
  void dieAtNextConfirm() {
    const std::lock_guard lock(mu_);
    dieAtConfirm_ = true;
  }
  std::vector<std::string> arrived() const {
    const std::lock_guard lock(mu_);
    return arrived_;
  }

 private:
  mutable std::mutex mu_;
  LinkEvents* events_ = nullptr;
  bool connected_ = true;
  uint64_t session_ = 0;
  bool dieAtConfirm_ = false;
  bool frozen_ = false;
  bool fullOnce_ = false;
  std::condition_variable thawed_;
  std::vector<std::string> inFlight_;
  std::vector<std::string>& arrived_;
};

struct Fixture {
  explicit Fixture(int64_t holdBytes = 1 << 20) {
    auto owned = std::make_unique<FakeLink>(arrived);
    link = owned.get();
    delivery.emplace(std::move(owned), log, holdBytes);
  }
  void publish(std::string_view subject, std::string_view payload) {
    ASSERT_TRUE(delivery->Publish(subject, payload, Retain::no));
  }

  std::vector<std::string> arrived;  // declared first: the link writes it until the end
  std::ostringstream out;
  Log log{out};
  FakeLink* link = nullptr;
  std::optional<Delivery> delivery;
};

TEST(Delivery, MessagesLostOnTheWireAreSentAgainInOrderWithTheirNumbers) {
  Fixture f;
  f.publish("s", "1");
  f.publish("s", "2");
  EXPECT_TRUE(f.delivery->Settle(5s));
  EXPECT_THAT(f.link->arrived(), ElementsAre("s 1 #0", "s 2 #1"));

  // The connection dies with 3 and 4 written but not confirmed.
  f.link->dieAtNextConfirm();
  f.publish("s", "3");
  f.publish("s", "4");
  EXPECT_FALSE(f.delivery->Settle(5s));
  // Readings go on while it is away; nothing waits for it.
  f.publish("s", "5");
  EXPECT_FALSE(f.delivery->Settle(5s));
  EXPECT_THAT(f.link->arrived(), ElementsAre("s 1 #0", "s 2 #1"));

  f.link->back();
  f.publish("s", "6");
  EXPECT_TRUE(f.delivery->Settle(5s));
  // Sent again with the numbers they had the first time.
  EXPECT_THAT(f.link->arrived(),
              ElementsAre("s 1 #0", "s 2 #1", "s 3 #2", "s 4 #3", "s 5 #4", "s 6 #5"));
  EXPECT_THAT(f.out.str(),
              HasSubstr("korvane poll: fake: connection lost; holding messages (up to 1048576 "
                        "bytes) until it is back\n"));
  EXPECT_THAT(f.out.str(), testing::ContainsRegex("korvane poll: fake: connection back to "
                                                  "fake://server; [3-4] held message\\(s\\) "
                                                  "delivered\n"));
  const DeliveryStats stats = f.delivery->Stats();
  EXPECT_EQ(stats.published, 6);
  EXPECT_EQ(stats.confirmed, 6);
  EXPECT_GE(stats.resent, 2);
  EXPECT_EQ(stats.reconnects, 1);
  EXPECT_EQ(stats.outboxBytes, 0);
  EXPECT_TRUE(stats.up);
  EXPECT_EQ(stats.server, "fake://server");
}

TEST(Delivery, AFrozenServerCostsNoFlushAndIsSentAgainOnceItAnswers) {
  Fixture f;
  f.link->freeze(true);
  f.publish("s", "1");
  const auto start = Clock::now();
  for (int i = 0; i < 100; ++i) {
    f.publish("s", "x");
    f.delivery->Flush();
  }
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_FALSE(f.delivery->Settle(100ms));
  EXPECT_EQ(f.delivery->Stats().confirmed, 0);
  EXPECT_GT(f.delivery->Stats().outboxBytes, 0);
  f.link->freeze(false);
  EXPECT_TRUE(f.delivery->Settle(20s));
  EXPECT_EQ(f.delivery->Stats().confirmed, 101);
}

TEST(Delivery, StoppingWithAFrozenServerSaysItDidNotConfirmInTime) {
  Fixture f;
  f.link->freeze(true);
  f.publish("s", "1");
  f.delivery.reset();  // waits its bound for the server, then gives up
  EXPECT_THAT(f.out.str(), HasSubstr("korvane poll: fake: 1 held message(s) not delivered: the "
                                     "server did not confirm them in time\n"));
}

TEST(Delivery, TheBoundDropsAndCountsAndStoppingNamesWhatWasNeverDelivered) {
  Fixture f(10);  // two messages of "s" and four bytes
  f.link->lose();
  for (const char* p : {"1234", "5678", "9abc", "def0"}) f.publish("s", p);
  EXPECT_EQ(f.delivery->Stats().droppedBound, 2);
  f.delivery->Flush();
  EXPECT_THAT(f.out.str(),
              HasSubstr("korvane poll: fake: 2 message(s) dropped: the held messages reached "
                        "their bound\n"));
  const DeliveryStats away = f.delivery->Stats();
  EXPECT_EQ(away.droppedBound, 2);
  EXPECT_EQ(away.outboxBytes, 10);
  // The metrics keep their labels while the server is away.
  EXPECT_FALSE(away.up);
  EXPECT_EQ(away.server, "fake://server");
  f.delivery.reset();
  EXPECT_THAT(f.out.str(), HasSubstr("korvane poll: fake: 2 held message(s) not delivered: the "
                                     "server is still away\n"));
}

TEST(Delivery, WhatTheConnectionCannotTakeNowGoesAgainAndWhatItNeverCanIsRefused) {
  Fixture f;
  f.link->fullOnce();
  f.publish("s", "1");
  f.publish("s", "full");
  f.publish("s", "2");
  EXPECT_TRUE(f.delivery->Settle(10s));
  // Nothing is lost: what went before "full" may arrive twice.
  const std::vector<std::string> arrived = f.link->arrived();
  ASSERT_FALSE(arrived.empty());
  EXPECT_THAT(std::vector(arrived.end() - 2, arrived.end()), ElementsAre("s full #1", "s 2 #2"));
  EXPECT_THAT(f.out.str(),
              HasSubstr("korvane poll: fake: not confirmed: buffer full; sending again\n"));
  EXPECT_THAT(f.out.str(), HasSubstr("korvane poll: fake: deliver: ok again after 1 failures\n"));
  // A subject the server can never carry is refused at once, not queued.
  EXPECT_FALSE(f.delivery->Publish("", "x", Retain::no));
  EXPECT_EQ(f.delivery->Stats().droppedRefused, 1);
}

TEST(Delivery, StoppingWhileConnectedDeliversTheLastMessages) {
  Fixture f;
  // A signal in the middle of a cycle stops the service without a flush.
  f.publish("s", "last");
  f.delivery.reset();
  EXPECT_THAT(f.arrived, ElementsAre("s last #0"));
  EXPECT_THAT(f.out.str(), Not(HasSubstr("not delivered")));
}

}  // namespace
}  // namespace korvane::poll
