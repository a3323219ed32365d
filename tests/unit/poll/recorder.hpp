#pragma once

// A publisher that keeps what it is given, for in-process tests of the
// message layer and the cycle; port groups may publish at the same time.

#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "poll/log.hpp"
#include "poll/publisher.hpp"

namespace korvane::poll::test {

struct Published {
  std::string subject;
  std::string payload;
  Retain retain = Retain::no;
  bool operator==(const Published&) const = default;
};

class Recorder : public Publisher {
 public:
  Result<> Publish(std::string_view subject, std::string_view payload, Retain retain) override {
    if (subject.empty()) return fail(Error("invalid subject"));
    const std::lock_guard lock(mu_);
    messages.push_back({std::string(subject), std::string(payload), retain});
    return {};
  }
  void Flush() override { ++flushes; }

  std::vector<Published> messages;
  int flushes = 0;
  std::ostringstream log;
  Log logger{log};
  Sink sink() { return Sink{*this, logger}; }

 private:
  std::mutex mu_;
};

}  // namespace korvane::poll::test
