#pragma once

// Test inputs for the M-Bus decoder: captured answers from tests/data and
// frames built around a few record bytes. Every input lives in a buffer of
// exactly its size, so the sanitizer build catches any read past its end.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace korvane::mbus::test {

// Bytes on the heap with nothing after them.
class ExactBytes {
 public:
  explicit ExactBytes(std::span<const uint8_t> bytes)
      : size_(bytes.size()), data_(std::make_unique<uint8_t[]>(bytes.size())) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }
  std::span<const uint8_t> span() const { return {data_.get(), size_}; }
  operator std::span<const uint8_t>() const { return span(); }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

// "68 04 04 68" → bytes; tokens are hexadecimal numbers separated by white space.
inline std::vector<uint8_t> parseHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  while ((pos = text.find_first_not_of(" \t\r\n", pos)) != std::string::npos) {
    const size_t end = text.find_first_of(" \t\r\n", pos);
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(pos, end - pos), nullptr, 16)));
    pos = end;
  }
  return bytes;
}

inline std::filesystem::path corpusDir() {
  return std::filesystem::path(KORVANE_TEST_DATA) / "mbus-frames";
}

// A captured answer, such as "meters/LGB_G350.hex".
inline std::vector<uint8_t> corpusFrame(const std::string& name) {
  std::ifstream in(corpusDir() / name);
  return parseHex(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The files of one corpus folder, sorted.
inline std::vector<std::filesystem::path> corpusFiles(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpusDir() / folder)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::vector<uint8_t> readFrame(const std::filesystem::path& path) {
  std::ifstream in(path);
  return parseHex(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The header 78 56 34 12 43 04 01 07 05 00 00 00: id 12345678, ABC, version 1,
// water, access number 5, status 0.
inline const std::vector<uint8_t> kHeader = {0x78, 0x56, 0x34, 0x12, 0x43, 0x04,
                                             0x01, 0x07, 0x05, 0x00, 0x00, 0x00};

// A long frame from address 5 with CI 0x72 around `payload`.
inline std::vector<uint8_t> longFrame(std::vector<uint8_t> payload, uint8_t ci = 0x72) {
  const uint8_t l = static_cast<uint8_t>(payload.size() + 3);
  std::vector<uint8_t> frame = {0x68, l, l, 0x68, 0x08, 0x05, ci};
  frame.insert(frame.end(), payload.begin(), payload.end());
  uint8_t sum = 0;
  for (size_t i = 4; i < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame.push_back(sum);
  frame.push_back(0x16);
  return frame;
}

// A variable-data answer with kHeader and the given record bytes.
inline std::vector<uint8_t> answerWith(const std::vector<uint8_t>& records) {
  std::vector<uint8_t> payload = kHeader;
  payload.insert(payload.end(), records.begin(), records.end());
  return longFrame(payload);
}

template <class T>
std::string compactJSON(const T& v) {
  auto text = json::write(v);
  return text ? *text : "write failed: " + text.error().message();
}

}  // namespace korvane::mbus::test
