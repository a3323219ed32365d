#pragma once

// A command owns the client it opened and closes it on every way out.

#include "proto/client.hpp"

namespace korvane::cmd {

// Closes `client` when it goes out of scope; create it right after Open succeeded.
class CloseOnExit {
 public:
  explicit CloseOnExit(proto::Client& client) : client_(client) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() {
    discardResult(client_.Close(), "the command's own result matters more than a failed release");
  }

 private:
  proto::Client& client_;
};

}  // namespace korvane::cmd
