/*
 * Decodes the escape sequences in received bytes, keeping no state between calls: the caller drops
 * `consumed` bytes and offers the rest again.
 */
#include "platform/parity_marks.hpp"

namespace korvane::platform {

const Error errParity("parity or framing error");

namespace {
constexpr uint8_t escape = 0xFF;
constexpr uint8_t markFollows = 0x00;
}  // namespace

MarkedRun unmarkBytes(std::span<const uint8_t> in, std::span<uint8_t> out) {
  MarkedRun run;
  // A reference, so each advance is recorded as consumed.
  size_t& i = run.consumed;
  while (i < in.size() && run.produced < out.size()) {
    if (in[i] != escape) {
      out[run.produced++] = in[i++];
      continue;
    }
    if (i + 1 >= in.size()) break;
    if (in[i + 1] == escape) {
      out[run.produced++] = escape;
      i += 2;
      continue;
    }
    if (in[i + 1] != markFollows) {
      // The driver never sends this; keep the byte rather than lose it.
      out[run.produced++] = in[i++];
      continue;
    }
    // 41 FF 00 42 takes two calls: the first yields 41, the second consumes three bytes and sets
    // `bad`.
    if (i + 2 >= in.size() || run.produced > 0) break;
    i += 3;
    run.bad = true;
    break;
  }
  return run;
}

}  // namespace korvane::platform
