// What the line benchmarks measure besides wall time: the CPU the whole
// process spent (all threads), and durations as seconds for counters.
#pragma once

#include <sys/resource.h>

#include <chrono>

#include "base/duration.hpp"

namespace korvane::bench {

inline Duration processCPU() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto tv = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return tv(u.ru_utime) + tv(u.ru_stime);
}

inline double seconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace korvane::bench
