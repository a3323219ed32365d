#pragma once

// Where poll's messages go: a NATS server, or the dry run's table.

#include <ostream>
#include <string_view>

#include "base/error.hpp"

namespace korvane::poll {

class publisher {
 public:
  virtual ~publisher() = default;
  // Once at the end of every completed cycle; reports its own trouble.
  virtual void Flush() = 0;
  virtual Result<> Publish(std::string_view subject, std::string_view payload) = 0;
};

// What the message layer writes through: the publisher, and the log (standard
// error) for what goes wrong on the way.
struct Sink {
  publisher& pub;
  std::ostream& log;
};

}  // namespace korvane::poll
