// Arbitrary bytes as a telegram heard on the air: the link layer (format A,
// B or without CRCs), then the ELL, AFL and transport layers with the keys
// of the published examples, must never crash or hang, and a telegram
// whose records are shown must have been decrypted with a key that
// checked. The same bytes twice: the second may be read as a compact frame
// of a format the first taught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/wmbus/telegram.hpp"

namespace {

using namespace korvane;

void require(bool ok) {
  if (!ok) abort();
}

const wmbus::KeyRing& keys() {
  static const wmbus::KeyRing ring = [] {
    wmbus::KeyRing r;
    const wmbus::AESKey mode5 = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11};
    const wmbus::AESKey other = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    r.add("12345678", mode5);
    r.add("55667788", other);
    r.add("27343111", mode5);
    return r;
  }();
  return ring;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wmbus::DecodeState state{.Keys = &keys(), .Formats = {}};
  for (int round = 0; round < 2; ++round) {
    auto frame = wmbus::readLinkFrame(std::span<const uint8_t>(data, size));
    if (!frame) return 0;
    auto t = wmbus::decodeTelegram(*frame, state);
    if (!t) continue;
    require((t->Frame != nullptr) == (t->Result == wmbus::Outcome::Decoded));
    require(t->Result == wmbus::Outcome::Decoded || !t->Why.empty());
    if (t->Frame) {
      std::string out;
      require(json::writeTo(out, *t->Frame).has_value());
    }
  }
  return 0;
}
