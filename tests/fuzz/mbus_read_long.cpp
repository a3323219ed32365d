// Arbitrary bytes as what a serial line delivers into the pump's queue:
// receiving long frames from them must never crash or hang, every frame it
// returns must be whole and sound, and the stream's end must end it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/mbus/frames.hpp"
#include "proto/mbus/pump.hpp"

namespace {

using namespace korvane;

void require(bool ok) {
  if (!ok) abort();
}

const Error endOfStream("end of stream");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto queue = mbus::ByteQueue::create();
  require(queue.has_value());
  const std::span<const uint8_t> bytes(data, std::min(size, mbus::ByteQueue::capacity));
  require((*queue)->put(Context::background(), bytes).has_value());
  (*queue)->finish(endOfStream);
  // Each round consumes at least one byte, so the stream's end comes.
  for (;;) {
    auto frame = mbus::readLong(**queue, Context::background());
    if (!frame) {
      if (frame.error().is(endOfStream)) return 0;
      continue;
    }
    const auto& f = *frame;
    require(f.size() == size_t{f[1]} + 6 && f[0] == 0x68 && f[2] == f[1] && f[3] == 0x68);
    require(f.back() == 0x16 && mbus::lrc(std::span(f).subspan(4, f[1])) == f[f.size() - 2]);
  }
}
