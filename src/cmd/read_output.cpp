#include "cmd/read_output.hpp"

#include <array>
#include <chrono>

#include "base/duration.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

// A maximal M-Bus long frame: 261 bytes of 11 bits, in milliseconds at 1 baud.
constexpr int64_t mbusLongFrameBitMs = int64_t{261} * 11 * 1000;

// `bitOf(byte, i)` is the i-th bit written for a byte.
template <class BitOf>
std::string bits(std::span<const uint8_t> bytes, size_t n, BitOf bitOf) {
  const size_t total = n == 0 ? bytes.size() * 8 : n;
  std::string out;
  size_t written = 0;
  for (uint8_t b : bytes) {
    if (written >= total) break;
    // The space goes before a byte that will be written, so none trails: two bytes with n = 10
    // give 8 digits, a space and 2 digits.
    if (written > 0) out += ' ';
    for (int i = 0; i < 8 && written < total; ++i, ++written) out += bitOf(b, i) ? '1' : '0';
  }
  return out;
}

}  // namespace

Duration perSpecTimeout(const proto::DeviceURI& uri) {
  if (const auto timeout = uri.Timeout()) return *timeout;
  // A wireless meter is not asked: reading it waits for its next telegram.
  if (uri.Scheme().starts_with("wmbus")) return 60s;
  const int64_t baud = parseInt(uri.ParamOr("baud")).value_or(0);
  if (uri.Scheme().starts_with("mbus")) {
    const int64_t frameMs = mbusLongFrameBitMs / (baud < 1 ? 2400 : baud);
    if (frameMs < 835) return 2s;
    return std::chrono::milliseconds(2 * frameMs + 330);
  }
  return baud >= 9600 ? Duration(800ms) : Duration(2s);
}

std::string bitsMSB(std::span<const uint8_t> bytes, size_t n) {
  return bits(bytes, n, [](uint8_t b, int i) { return (b >> (7 - i)) & 1; });
}

std::string bitsLSB(std::span<const uint8_t> bytes, size_t n) {
  return bits(bytes, n, [](uint8_t b, int i) { return (b >> i) & 1; });
}

std::string formatBytes(std::span<const uint8_t> bytes) {
  return hexSpaced(bytes);
}

}  // namespace korvane::cmd
