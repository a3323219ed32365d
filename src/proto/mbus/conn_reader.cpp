/*
 * Serves single bytes and blocks from one shared buffer, where `pos_` and `end_` bound what is
 * handed out next.
 */
#include "proto/mbus/conn_reader.hpp"

#include <algorithm>

namespace korvane::mbus {

Result<uint8_t> ConnReader::readByte(const Context& ctx) {
  uint8_t b = 0;
  TRY(readSome(ctx, std::span(&b, 1)));
  return b;
}

Result<size_t> ConnReader::readSome(const Context& ctx, std::span<uint8_t> out) {
  if (pos_ == end_) {
    pos_ = 0;
    end_ = TRY(conn_.read(ctx, buf_));
  }
  // The count may fall short: with 3 bytes buffered and 10 wanted, it returns 3 without waiting.
  const size_t n = std::min(out.size(), end_ - pos_);
  std::copy_n(buf_.begin() + static_cast<ptrdiff_t>(pos_), n, out.begin());
  pos_ += n;
  return n;
}

size_t ConnReader::discard() {
  // Counted before the indexes are reset, since the loop below reuses the buffer as scratch space.
  size_t n = end_ - pos_;
  pos_ = end_ = 0;
  // A short deadline reads what has arrived without waiting for more.
  conn_.setReadDeadline(Clock::now() + std::chrono::milliseconds(1));
  while (auto got = conn_.read(Context::background(), buf_)) n += *got;
  return n;
}

}  // namespace korvane::mbus
