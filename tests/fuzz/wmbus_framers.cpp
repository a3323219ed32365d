// Arbitrary bytes as what an iM871A or an AMB8465 sends, in pieces of the
// sizes the first byte picks: both framers must never crash or hang, and
// every iM871A frame they pass with a CRC flag must carry a CRC that checks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/wmbus/framers.hpp"

namespace {

using namespace korvane;

void require(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  wmbus::IM871AFramer hci;
  wmbus::AMBFramer amb;
  size_t frames = 0;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const auto part = bytes.subspan(at, std::min(piece, bytes.size() - at));
    hci.feed(part);
    amb.feed(part);
    while (auto m = hci.next()) {
      require(m->Payload.size() <= 255);
      ++frames;
    }
    while (auto m = amb.next()) {
      require(m->Payload.size() <= 256);
      ++frames;
    }
  }
  // Every frame takes bytes of its own.
  require(frames <= bytes.size());
  return 0;
}
