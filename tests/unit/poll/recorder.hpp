#pragma once

// A publisher that keeps what it is given, for in-process tests of the
// message layer and the cycle.

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "poll/publisher.hpp"

namespace korvane::poll::test {

struct Published {
  std::string subject;
  std::string payload;
  bool operator==(const Published&) const = default;
};

class Recorder : public publisher {
 public:
  Result<> Publish(std::string_view subject, std::string_view payload) override {
    if (subject.empty()) return fail(Error("invalid subject"));
    messages.push_back({std::string(subject), std::string(payload)});
    return {};
  }
  void Flush() override { ++flushes; }

  std::vector<Published> messages;
  int flushes = 0;
  std::ostringstream log;
  Sink sink() { return Sink{*this, log}; }
};

}  // namespace korvane::poll::test
