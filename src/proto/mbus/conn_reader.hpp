#pragma once

// The buffered reader over a gateway connection: read-ahead bytes stay
// available to the next read for as long as the connection lives.

#include <array>
#include <cstdint>
#include <span>

#include "platform/tcp.hpp"
#include "proto/mbus/frames.hpp"

namespace korvane::mbus {

class ConnReader final : public ByteSource {
 public:
  explicit ConnReader(platform::TcpConn& conn) : conn_(conn) {}

  // Waits as the connection's read deadline and the context allow.
  Result<uint8_t> readByte(const Context& ctx) override;
  // Buffered bytes first, else one read of the connection.
  Result<size_t> readSome(const Context& ctx, std::span<uint8_t> out);
  // Drops the buffered bytes and those the connection already holds, so a
  // late answer is not taken for the next one; yields how many.
  size_t discard();

 private:
  platform::TcpConn& conn_;
  std::array<uint8_t, 4096> buf_{};
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace korvane::mbus
