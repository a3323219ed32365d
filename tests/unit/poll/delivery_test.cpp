#include "poll/delivery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::poll {
namespace {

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
  Result<> CheckSubject(std::string_view subject) const override {
    if (subject.empty()) return fail(Error("invalid subject"));
    return {};
  }
  Result<> Send(std::string_view subject, std::string_view payload, Retain) override {
    const std::lock_guard lock(mu_);
    if (!connected_) return fail(Error("not connected"));
    if (payload == "refused") return fail(Error("payload refused"));
    inFlight_.push_back(std::string(subject) + " " + std::string(payload));
    return {};
  }
  Result<> Confirm(const Context&, Duration) override {
    bool lost = false;
    {
      const std::lock_guard lock(mu_);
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
  void Close() override {}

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

TEST(Delivery, MessagesLostOnTheWireAreSentAgainInOrder) {
  Fixture f;
  f.publish("s", "1");
  f.publish("s", "2");
  f.delivery->Flush();
  EXPECT_THAT(f.link->arrived(), ElementsAre("s 1", "s 2"));

  // The connection dies with 3 and 4 written but not confirmed.
  f.link->dieAtNextConfirm();
  f.publish("s", "3");
  f.publish("s", "4");
  f.delivery->Flush();
  // Readings go on while it is away; the flush does not wait for it.
  f.publish("s", "5");
  f.delivery->Flush();
  EXPECT_THAT(f.link->arrived(), ElementsAre("s 1", "s 2"));

  f.link->back();
  f.publish("s", "6");
  f.delivery->Flush();
  EXPECT_THAT(f.link->arrived(), ElementsAre("s 1", "s 2", "s 3", "s 4", "s 5", "s 6"));
  EXPECT_THAT(f.out.str(),
              HasSubstr("korvane poll: fake: connection lost; holding messages (up to 1048576 "
                        "bytes) until it is back\n"));
  EXPECT_THAT(f.out.str(), testing::ContainsRegex("korvane poll: fake: connection back to "
                                                  "fake://server; [3-4] held message\\(s\\) "
                                                  "delivered\n"));
}

TEST(Delivery, TheBoundDropsAndCountsAndStoppingNamesWhatWasNeverDelivered) {
  Fixture f(10);  // two messages of "s" and four bytes
  f.link->lose();
  for (const char* p : {"1234", "5678", "9abc", "def0"}) f.publish("s", p);
  f.delivery->Flush();
  EXPECT_THAT(f.out.str(),
              HasSubstr("korvane poll: fake: 2 message(s) dropped: the held messages reached "
                        "their bound\n"));
  f.delivery.reset();
  EXPECT_THAT(f.out.str(), HasSubstr("korvane poll: fake: 2 held message(s) not delivered: the "
                                     "server is still away\n"));
}

TEST(Delivery, AMessageTheServerRefusesIsDroppedAndTheRestGoesOn) {
  Fixture f;
  f.publish("s", "1");
  f.publish("s", "refused");
  f.publish("s", "2");
  f.delivery->Flush();
  EXPECT_THAT(f.link->arrived(), ElementsAre("s 1", "s 2"));
  EXPECT_THAT(f.out.str(),
              HasSubstr("korvane poll: fake: publish s: payload refused; message dropped\n"));
  // A subject the server can never carry is refused at once, not queued.
  EXPECT_FALSE(f.delivery->Publish("", "x", Retain::no));
}

TEST(Delivery, StoppingWhileConnectedDeliversTheLastMessages) {
  Fixture f;
  // A signal in the middle of a cycle stops the service without a flush.
  f.publish("s", "last");
  f.delivery.reset();
  EXPECT_THAT(f.arrived, ElementsAre("s last"));
  EXPECT_THAT(f.out.str(), Not(HasSubstr("not delivered")));
}

}  // namespace
}  // namespace korvane::poll
