#pragma once

// The M-Bus link over one backend (backend.hpp), whichever transport it is:
// what every exchange needs lives here once. Stale input is drained before
// each frame goes out, the echo of the frame is dropped from what comes
// back (echo.hpp), a data answer is checked against the meter asked, and a
// probe tells one clean acknowledgement from none and from several.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "proto/mbus/backend.hpp"
#include "proto/mbus/echo.hpp"
#include "proto/mbus/secondary.hpp"

namespace korvane::mbus {

// The meter a request goes to: a primary address, or 253 with the selection sent before.
struct Asked {
  uint8_t target = 0;
  std::optional<std::array<uint8_t, 8>> selection;
  std::string selectionText;  // as the user wrote it
};

// The outcome of a probe whose frame could not be sent: time that ran out
// is no answer, anything else an error.
ProbeResult unsentProbe(const Context& ctx);

class Link {
 public:
  Link(std::unique_ptr<Backend> backend, Duration timeout);

  // Exchanges go over `backend` from now on; the one before is released.
  void use(std::unique_ptr<Backend> backend, Duration timeout);

  Backend& backend() { return *backend_; }
  void setTimeout(Duration timeout);
  Duration timeout() const { return timeout_; }
  // The pause after a frame in which further answers show: the backend's
  // inter-frame gap, or 50 ms through a gateway.
  Duration pause() const;

  // Drops stale input, then puts `frame` on the wire.
  Result<> send(const Context& ctx, std::span<const uint8_t> frame);
  Result<> sendShort(const Context& ctx, uint8_t c, uint8_t a);
  Result<> sendLong(const Context& ctx, uint8_t c, uint8_t a, uint8_t ci,
                    std::span<const uint8_t> data);
  // One byte of the answer to the frame sent last, as it came.
  Result<uint8_t> readByte(const Context& ctx);
  // One long frame of the answer to the frame sent last (frames.hpp, readLong).
  Result<std::vector<uint8_t>> readLong(const Context& ctx);

  // Sends `frame` and judges the answer: found for one clean E5 and nothing
  // after it within the pause, a collision for a garbled answer or more
  // bytes, none when nothing came within `ctx`, an error when the frame
  // could not be sent.
  ProbeResult probe(const Context& ctx, std::span<const uint8_t> frame);
  // Pauses and drops what came meanwhile; true when anything did (a second answer).
  bool othersAnswered();
  // A pause that runs its full length whatever the context: what arrives
  // during it decides whether more than one meter answered.
  void settle();
  // The time all pauses of settle() took, so an operation can leave them
  // out of its time limit.
  Duration settled() const { return settled_; }

  // Sends request `c` to the meter asked and receives its long frame. An
  // answer from another meter is refused: "answer from primary address 9,
  // expected 5", "answer from 87654321.XYZ.01.07, selected 12345678.FFFF.FF.FF".
  Result<std::vector<uint8_t>> request(const Context& ctx, uint8_t c, const Asked& asked);

 private:
  std::unique_ptr<Backend> backend_;
  Duration timeout_;
  Duration settled_{};
  EchoCancel echo_;
};

}  // namespace korvane::mbus
