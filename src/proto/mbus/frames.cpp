/*
 * Builds the frames to send and reads long frames back, with one checksum rule for both
 * directions: the sum covers C up to the last data byte. readLong first hunts for a header, then
 * takes as many bytes as L announces.
 */
#include "proto/mbus/frames.hpp"

#include <algorithm>
#include <cassert>

namespace korvane::mbus {
namespace {

constexpr uint8_t shortStart = 0x10;
constexpr uint8_t longStart = 0x68;
constexpr uint8_t stopByte = 0x16;

}  // namespace

uint8_t lrc(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

std::array<uint8_t, 5> shortFrame(uint8_t c, uint8_t a) {
  return {shortStart, c, a, static_cast<uint8_t>(c + a), stopByte};
}

std::vector<uint8_t> longFrame(uint8_t c, uint8_t a, uint8_t ci, std::span<const uint8_t> data) {
  assert(data.size() <= 252);
  // L must fit one byte: 252 data bytes plus C, A and CI make 255.
  const auto l = static_cast<uint8_t>(data.size() + 3);
  std::vector<uint8_t> frame;
  frame.reserve(data.size() + 9);
  for (uint8_t b : {longStart, l, l, longStart, c, a, ci}) frame.push_back(b);
  for (uint8_t b : data) frame.push_back(b);
  frame.push_back(lrc(std::span(frame).subspan(4)));
  frame.push_back(stopByte);
  return frame;
}

Result<std::vector<uint8_t>> readLong(ByteSource& src, const Context& ctx) {
  uint8_t l = 0;
  for (;;) {
    if (TRY(src.readByte(ctx)) != longStart) continue;
    l = TRY(src.readByte(ctx));
    const uint8_t l2 = TRY(src.readByte(ctx));
    if (TRY(src.readByte(ctx)) == longStart && l == l2) break;
  }
  std::vector<uint8_t> frame{longStart, l, l, longStart};
  frame.reserve(size_t{l} + 6);
  // The two extra bytes are the checksum and the stop. L may be 0, which gives a six-byte frame
  // whose expected checksum is 0.
  for (int i = 0; i < l + 2; ++i) frame.push_back(TRY(src.readByte(ctx)));
  const uint8_t got = frame[frame.size() - 2];
  if (frame.back() != stopByte) return fail(errorf("mbus: missing 0x16 end"));
  const uint8_t want = lrc(std::span(frame).subspan(4, l));
  if (got != want) return fail(errorf("mbus: bad checksum got {:02X} want {:02X}", got, want));
  return frame;
}

Duration serialGap(int baud) {
  if (baud <= 0) return Duration::zero();
  // Nanoseconds for 99 bits: 2400 baud gives 41.25 ms, while 38400 gives about 2.6 ms and is
  // raised to 20.
  const Duration gap(99'000'000'000 / baud);
  return std::max<Duration>(gap, std::chrono::milliseconds(20));
}

}  // namespace korvane::mbus
