#pragma once

// The bus: every meter hears every frame the master sends and answers when
// it is addressed, as EN 13757-2 and -3 meters do. Answers of several meters
// to one frame collide on the wire.

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/serial_settings.hpp"
#include "sim/mbus_meter.hpp"
#include "sim/mbus_wire.hpp"

namespace korvane::sim::mbus {

class Bus {
 public:
  explicit Bus(std::vector<Meter> meters);

  // What the master receives in answer to `frame`, empty when nobody
  // answers. `line` is the master's line setting as the meters see it, or
  // nullopt behind a TCP gateway, whose serial side always matches them.
  // Safe to call from several threads (a pty and a gateway share one bus).
  Bytes handle(const Frame& frame, const std::optional<platform::SerialSettings>& line);

 private:
  std::mutex mu_;
  std::vector<Meter> meters_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace korvane::sim::mbus
