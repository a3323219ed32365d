#pragma once

// The M-Bus link layer as the simulated meters see it (EN 13757-2): the
// frames a master sends, cut out of a byte stream that may also carry noise,
// the long frames the meters answer with, and what the master receives when
// several meters answer at once.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvane::sim::mbus {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t ack = 0xE5;
constexpr uint8_t shortStart = 0x10;
constexpr uint8_t longStart = 0x68;
constexpr uint8_t stopByte = 0x16;

// The sum of the bytes modulo 256.
uint8_t checksum(std::span<const uint8_t> bytes);

// 68 L L 68 C A CI data CS 16.
Bytes longFrame(uint8_t c, uint8_t a, uint8_t ci, std::span<const uint8_t> data);

// A frame from the master, checked: start, length, checksum and stop byte.
struct Frame {
  bool isLong = false;
  uint8_t c = 0;
  uint8_t a = 0;
  uint8_t ci = 0;  // long frames only
  Bytes data;      // the bytes after CI (long frames only)
};

// What the receiver made of the next bytes: a good frame, or bytes it threw
// away (noise, a bad checksum, a stray E5), together with those raw bytes.
struct Received {
  Bytes raw;
  std::optional<Frame> frame;
};

// Cuts frames out of the bytes as they arrive. Like a meter's receiver it
// drops what does not start a valid frame and resynchronises on the next
// start byte.
class FrameReader {
 public:
  void push(std::span<const uint8_t> bytes);
  // The next frame or run of dropped bytes; nullopt while more bytes are needed.
  std::optional<Received> next();
  // True while the start of a frame waits for the rest of it.
  bool pending() const { return !buf_.empty(); }
  // Gives up on the waiting part of a frame (the line went quiet).
  Bytes takePending();

 private:
  Bytes buf_;
};

// The bytes a master receives when the given answers go onto the bus
// together. Meters answer a few bit times apart, and a bus driven by several
// meters carries a space (0) whenever any of them sends one (the meters
// modulate current, so a space wins), so the master's UART (8E1) decodes the
// overlay as garbled characters. A single answer comes through unchanged.
Bytes busOverlay(std::span<const Bytes> answers);

}  // namespace korvane::sim::mbus
