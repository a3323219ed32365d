#include "sim/mbus_wire.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace korvane::sim::mbus {

namespace {

constexpr size_t shortLength = 5;
constexpr size_t longHeader = 4;
constexpr size_t minLongL = 3;  // C, A and CI

bool isStart(uint8_t b) {
  return b == shortStart || b == longStart;
}

// UART character of 8E1: start bit, eight data bits (least significant
// first), even parity, stop bit.
constexpr int charBits = 11;
constexpr int answerOffsetBits = 4;

void putChar(std::vector<uint8_t>& line, size_t pos, uint8_t byte) {
  int ones = 0;
  line[pos] = 0;
  for (int i = 0; i < 8; ++i) {
    const uint8_t bit = (byte >> i) & 1;
    ones += bit;
    line[pos + 1 + static_cast<size_t>(i)] &= bit;
  }
  line[pos + 9] &= static_cast<uint8_t>(ones & 1);
  // The stop bit is a mark, which never wins over another meter's space.
}

}  // namespace

uint8_t checksum(std::span<const uint8_t> bytes) {
  return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

Bytes longFrame(uint8_t c, uint8_t a, uint8_t ci, std::span<const uint8_t> data) {
  const auto l = static_cast<uint8_t>(data.size() + minLongL);
  Bytes f{longStart, l, l, longStart, c, a, ci};
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(checksum(std::span(f).subspan(longHeader)));
  f.push_back(stopByte);
  return f;
}

void FrameReader::push(std::span<const uint8_t> bytes) {
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

Bytes FrameReader::takePending() {
  return std::exchange(buf_, {});
}

std::optional<Received> FrameReader::next() {
  if (buf_.empty()) return std::nullopt;
  auto take = [&](size_t n, std::optional<Frame> frame) {
    Received r{Bytes(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(n)), std::move(frame)};
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(n));
    return r;
  };
  // Everything up to the next byte that could start a frame.
  auto dropRun = [&] {
    const auto nextStart = std::find_if(buf_.begin() + 1, buf_.end(), isStart);
    return take(static_cast<size_t>(nextStart - buf_.begin()), std::nullopt);
  };

  if (buf_[0] == shortStart) {
    if (buf_.size() < shortLength) return std::nullopt;
    if (buf_[4] != stopByte || buf_[3] != checksum(std::span(buf_).subspan(1, 2))) {
      return dropRun();
    }
    return take(shortLength,
                Frame{.isLong = false, .c = buf_[1], .a = buf_[2], .ci = 0, .data = {}});
  }
  if (buf_[0] == longStart) {
    if (buf_.size() < longHeader) return std::nullopt;
    const size_t l = buf_[1];
    if (buf_[2] != l || buf_[3] != longStart || l < minLongL) return dropRun();
    if (buf_.size() < l + 6) return std::nullopt;
    const auto body = std::span(buf_).subspan(longHeader, l);
    if (buf_[longHeader + l] != checksum(body) || buf_[longHeader + l + 1] != stopByte) {
      return dropRun();
    }
    Frame f{.isLong = true,
            .c = body[0],
            .a = body[1],
            .ci = body[2],
            .data = Bytes(body.begin() + 3, body.end())};
    return take(l + 6, std::move(f));
  }
  return dropRun();
}

Bytes busOverlay(std::span<const Bytes> answers) {
  if (answers.size() == 1) return answers[0];
  size_t bits = 0;
  for (size_t k = 0; k < answers.size(); ++k) {
    bits = std::max(bits, k * answerOffsetBits + answers[k].size() * charBits);
  }
  // Idle (mark) around the answers, so the decoder below never runs off the end.
  std::vector<uint8_t> line(bits + charBits, 1);
  for (size_t k = 0; k < answers.size(); ++k) {
    for (size_t i = 0; i < answers[k].size(); ++i) {
      putChar(line, k * answerOffsetBits + i * charBits, answers[k][i]);
    }
  }

  Bytes out;
  size_t i = 0;
  while (i + charBits <= line.size()) {
    if (line[i] == 1) {
      ++i;
      continue;
    }
    uint8_t byte = 0;
    for (int b = 0; b < 8; ++b) byte |= static_cast<uint8_t>(line[i + 1 + b] << b);
    out.push_back(byte);
    i += charBits - 1;
    // After a framing error (a space where the stop bit belongs) the UART
    // waits for the line to go idle before it looks for the next start bit.
    while (i < line.size() && line[i] == 0) ++i;
  }
  return out;
}

}  // namespace korvane::sim::mbus
