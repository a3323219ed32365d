#pragma once

// The bytes a fuzz target received, handed out as a Modbus reply reader
// takes them: each read fills its buffer whole or fails.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "proto/modbus/frames.hpp"

namespace korvane::fuzz {

// Reads from `wire` on; `at` counts what was taken.
inline modbus::ReadFullFn wireReader(const uint8_t* wire, size_t size, size_t& at) {
  return [wire, size, &at](std::span<uint8_t> buf) -> Result<> {
    if (size - at < buf.size()) return fail(errorf("short"));
    std::copy_n(wire + at, buf.size(), buf.begin());
    at += buf.size();
    return {};
  };
}

}  // namespace korvane::fuzz
