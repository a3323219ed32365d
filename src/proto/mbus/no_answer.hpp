#pragma once

// The error of a wait for a meter that ended without its answer, worded for
// the technician on the ladder: which meter was asked, how long we waited
// on which line, and what to try next.

#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace korvane::mbus {

// Where the client talks, for the advice.
struct Where {
  std::string uri;       // as the user wrote it, for the commands we suggest
  std::string settings;  // "2400 8E1" on a serial line; empty behind a gateway
};

// "no answer from M-Bus address 17 within 2.7s at 2400 8E1: check the
// address (korvane scan '...') and the line settings (korvane diagnose
// '...' --address 17)"; `secondary` names the meter instead when not empty.
// The error wraps `cause`, so what ended the wait stays testable.
Error noAnswer(const Where& where, int primary, std::string_view secondary, Duration waited,
               const Error& cause);

}  // namespace korvane::mbus
