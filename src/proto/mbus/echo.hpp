#pragma once

// Many level converters send every byte we transmit straight back. After
// each frame we send, the received bytes that repeat it, byte for byte, are
// dropped before the answer is read; the first byte that differs ends the
// echo. A meter's answer (E5, or 68 ... to a request that starts with 10)
// never starts like the frame it answers, so a line without echo loses
// nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "proto/mbus/frames.hpp"

namespace korvane::mbus {

class EchoCancel final : public ByteSource {
 public:
  // The frame just written: its echo, whole or in part, may come next.
  void sent(std::span<const uint8_t> frame);
  // Reads go to `line` from now on.
  void attach(ByteSource& line) { line_ = &line; }

  Result<uint8_t> readByte(const Context& ctx) override;

 private:
  ByteSource* line_ = nullptr;
  std::vector<uint8_t> sent_;
  size_t matched_ = 0;
};

}  // namespace korvane::mbus
