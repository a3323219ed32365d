#pragma once

// The data records of the built-in meters (EN 13757-3): what a heat, water
// or electricity meter of the usual kind reports. Counters advance with the
// time the simulator has run, so a poll sees live values.

#include <chrono>
#include <cstdint>

#include "sim/mbus_wire.hpp"

namespace korvane::sim::mbus {

// The record sets of the built-in meters.
enum class Profile { Heat, Water, Electricity };

// The medium code the meter reports (04 heat, 07 water, 02 electricity).
uint8_t profileMedium(Profile p);

// The records that follow the 12-byte header of the answer.
Bytes profileRecords(Profile p, std::chrono::seconds uptime,
                     std::chrono::system_clock::time_point now);

}  // namespace korvane::sim::mbus
