#pragma once

// Where telegrams come from: a USB receiver on a serial port (IMST iM871A,
// Amber AMB8465) or a text file of telegrams, one a line (hex from the L
// field, or the lines rtl_wmbus prints). Each hands over the telegrams it
// heard, one at a time, with what the receiver knows about them.
//
//   wmbus+rtu:///dev/ttyUSB0?receiver=im871a&mode=t1
//   wmbus+rtu:///dev/ttyUSB0?receiver=amb8465&mode=c1,t1
//   wmbus+file:///var/log/telegrams.txt   (or /dev/stdin)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/timestamp.hpp"
#include "proto/device_uri.hpp"

namespace korvane::wmbus {

struct Heard {
  std::vector<uint8_t> Bytes;  // from the L field, link CRCs in or removed
  std::string Mode;            // "T1", "C1", or empty when the receiver does not say
  std::optional<int> RSSI;     // dBm
  WallTime At;
};

class Receiver {
 public:
  virtual ~Receiver() = default;
  // The next telegram heard; nullopt when the input ended (a file). Fails
  // with the context's error when it ends first, or when the line is gone.
  virtual Result<std::optional<Heard>> Next(const Context& ctx) = 0;
  // Frames or lines the receiver's own framing refused: noise, a bad
  // checksum, a cut frame, a line that is no telegram.
  virtual size_t Rejected() const = 0;
  // Whether the input ends by itself (a regular file), rather than when we
  // stop listening (a stick, a pipe).
  virtual bool Finite() const = 0;
};

// The receiver of a wmbus+rtu or wmbus+file URI, opened: a stick that does
// not answer is the error "no answer from an iM871A on /dev/ttyUSB0 at
// 57600 baud: is it an AMB8465? try receiver=amb8465".
Result<std::unique_ptr<Receiver>> OpenReceiver(const Context& ctx, const proto::DeviceURI& uri);

// The link modes of mode=: "t1", "c1", "c1,t1" (either order, either case).
enum class LinkMode { T1, C1, C1T1 };
Result<LinkMode> parseLinkMode(std::string_view text);

// A text file of telegrams (also a pipe: /dev/stdin).
Result<std::unique_ptr<Receiver>> OpenTextReceiver(const std::string& path);

}  // namespace korvane::wmbus
