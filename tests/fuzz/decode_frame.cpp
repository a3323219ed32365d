// Fuzzes the M-Bus answer decoder: DecodeFrame on the input as a frame,
// parseRecords on it as record data, and the JSON and text forms of whatever
// comes out. The seeds are the captured answers as hexadecimal text, so an
// input made only of hex digits and white space is read as such.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "base/json.hpp"
#include "proto/mbus/decode.hpp"

namespace {

bool isHexText(std::span<const uint8_t> in) {
  for (uint8_t c : in) {
    if (!std::isxdigit(c) && !std::isspace(c)) return false;
  }
  return !in.empty();
}

std::vector<uint8_t> parseHexText(std::span<const uint8_t> in) {
  std::vector<uint8_t> bytes;
  unsigned value = 0;
  bool inToken = false;
  for (uint8_t c : in) {
    if (std::isxdigit(c)) {
      const unsigned digit = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
      value = (value << 4 | digit) & 0xFF;
      inToken = true;
    } else if (inToken) {
      bytes.push_back(static_cast<uint8_t>(value));
      value = 0;
      inToken = false;
    }
  }
  if (inToken) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  std::vector<uint8_t> fromHex;
  if (isHexText(input)) {
    fromHex = parseHexText(input);
    input = fromHex;
  }
  // An exactly-sized copy, so any read past the end is caught.
  auto exact = std::make_unique<uint8_t[]>(input.size());
  std::copy(input.begin(), input.end(), exact.get());
  const std::span<const uint8_t> bytes(exact.get(), input.size());

  if (auto decoded = korvane::mbus::DecodeFrame(bytes); decoded && *decoded) {
    check(korvane::json::write(**decoded).has_value());
    (void)(*decoded)->text();
  }
  for (const auto& record : korvane::mbus::parseRecords(bytes)) {
    check(korvane::json::write(record).has_value());
  }
  return 0;
}
