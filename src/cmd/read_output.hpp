#pragma once

// The text forms of a reading that cat prints and poll publishes, and the
// time budget for reading one address from a device.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "proto/device_uri.hpp"

namespace korvane::cmd {

// The time budget for one address on the device of `uri`: the URI's
// "timeout" when it is a valid duration, else one derived from the scheme and
// the baud rate (M-Bus: twice a maximal long frame plus 330 ms, at least
// 2 s; wireless M-Bus: 60 s, as meters send when they send; others: 800 ms
// from 9600 baud on, else 2 s).
Duration perSpecTimeout(const proto::DeviceURI& uri);

// Bit groups of `bytes`, one group of up to 8 per byte separated by single
// spaces, cut after `n` bits (all bits when `n` is 0). bitsMSB writes each
// byte from bit 7 down; bitsLSB from bit 0 up, so the first character of a
// coil reading is the first coil.
std::string bitsMSB(std::span<const uint8_t> bytes, size_t n);
std::string bitsLSB(std::span<const uint8_t> bytes, size_t n);

// Every byte text of the output and of the messages: "01 a4".
std::string formatBytes(std::span<const uint8_t> bytes);

}  // namespace korvane::cmd
