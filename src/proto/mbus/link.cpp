#include "proto/mbus/link.hpp"

#include "platform/parity_marks.hpp"
#include "proto/mbus/debug.hpp"

namespace korvane::mbus {
namespace {

constexpr Duration defaultPause = std::chrono::milliseconds(50);
constexpr uint8_t maxPrimary = 250;

// Offsets in a long frame: 68 L L 68 C A CI, then the header of a
// variable-data answer, which starts with the identity.
constexpr size_t offA = 5;
constexpr size_t offCI = 6;
constexpr size_t offIdent = 7;
constexpr uint8_t ciVariableData = 0x72;

// Refuses an answer from another meter than the one asked.
Result<> checkAnswerFrom(std::span<const uint8_t> frame, const Asked& asked) {
  // Too short to name a sender; the decoder says what is wrong with it.
  if (frame[1] < 3) return {};
  const uint8_t from = frame[offA];
  if (asked.target <= maxPrimary && from != asked.target) {
    return fail(errorf("answer from primary address {}, expected {}", from, asked.target));
  }
  // Only the long header of a variable-data answer carries the identity.
  if (!asked.selection || frame.size() < offIdent + 8 + 2 || frame[offCI] != ciVariableData) {
    return {};
  }
  const auto ident = frame.subspan<offIdent, 8>();
  if (!selectionMatches(*asked.selection, ident)) {
    return fail(errorf("answer from {}, selected {}", secondaryText(ident), asked.selectionText));
  }
  return {};
}

}  // namespace

ProbeResult unsentProbe(const Context& ctx) {
  return ctx.done() ? ProbeNone : ProbeError;
}

Link::Link(std::unique_ptr<Backend> backend, Duration timeout) {
  use(std::move(backend), timeout);
}

void Link::use(std::unique_ptr<Backend> backend, Duration timeout) {
  backend_ = std::move(backend);
  timeout_ = timeout;
  echo_.attach(*backend_);
}

void Link::setTimeout(Duration timeout) {
  timeout_ = timeout;
  backend_->setTimeout(timeout);
}

Duration Link::pause() const {
  const Duration gap = backend_->interFrameGap();
  return gap > Duration::zero() ? gap : defaultPause;
}

Result<> Link::send(const Context& ctx, std::span<const uint8_t> frame) {
  // Whatever came before this frame cannot answer it.
  backend_->drain();
  echo_.sent(frame);
  logFrame("send", frame);
  return backend_->send(ctx, frame);
}

Result<> Link::sendShort(const Context& ctx, uint8_t c, uint8_t a) {
  return send(ctx, shortFrame(c, a));
}

Result<> Link::sendLong(const Context& ctx, uint8_t c, uint8_t a, uint8_t ci,
                        std::span<const uint8_t> data) {
  return send(ctx, longFrame(c, a, ci, data));
}

Result<uint8_t> Link::readByte(const Context& ctx) {
  auto b = echo_.readByte(backend_->answerWait(ctx));
  if (b) logFrame("recv", std::span(&*b, 1));
  if (!b) debugf("recv: {}", b.error());
  return b;
}

Result<std::vector<uint8_t>> Link::readLong(const Context& ctx) {
  auto frame = mbus::readLong(echo_, backend_->answerWait(ctx));
  if (frame) logFrame("recv", *frame);
  if (!frame) debugf("recv: {}", frame.error());
  return frame;
}

ProbeResult Link::probe(const Context& ctx, std::span<const uint8_t> frame) {
  if (!send(ctx, frame)) return unsentProbe(ctx);
  auto first = readByte(ctx);
  // A damaged byte is an answer, garbled as colliding answers are.
  if (!first && !first.error().is(platform::errParity)) return ProbeNone;
  // Colliding answers overlay each other on the bus: a garbled first byte,
  // or more bytes after it.
  const bool more = othersAnswered();
  return first && *first == ackByte && !more ? ProbeFound : ProbeCollision;
}

bool Link::othersAnswered() {
  settle();
  return backend_->drain() > 0;
}

void Link::settle() {
  const Duration d = pause();
  discardResult(Context::background().sleep(d), "the background context never ends early");
  settled_ += d;
}

Result<std::vector<uint8_t>> Link::request(const Context& ctx, uint8_t c, const Asked& asked) {
  TRY(sendShort(ctx, c, asked.target));
  auto frame = TRY(readLong(ctx));
  TRY(checkAnswerFrom(frame, asked));
  return frame;
}

}  // namespace korvane::mbus
