/*
 * Filters the echo of the last frame out of the received bytes; after a full match or the first
 * difference, bytes pass through until sent() is called again.
 */
#include "proto/mbus/echo.hpp"

namespace korvane::mbus {

void EchoCancel::sent(std::span<const uint8_t> frame) {
  sent_.assign(frame.begin(), frame.end());
  matched_ = 0;
}

Result<uint8_t> EchoCancel::readByte(const Context& ctx) {
  for (;;) {
    const uint8_t b = TRY(line_->readByte(ctx));
    if (matched_ < sent_.size() && b == sent_[matched_]) {
      ++matched_;
      continue;
    }
    sent_.clear();
    matched_ = 0;
    return b;
  }
}

}  // namespace korvane::mbus
