// Selection by secondary-address mask, the mask probe, and the depth-first
// wildcard search that finds every meter on the bus, even several sharing a
// primary address.

#include "proto/mbus/client.hpp"
#include "proto/mbus/link_uri.hpp"

namespace korvane::mbus {
namespace {

constexpr size_t maskLength = 16;

bool isWildcard(char c) {
  return c == 'F' || c == 'f';
}

}  // namespace

SecondaryProbeResult Client::selectSecondaryMask(const Context& ctx, std::string_view mask) {
  auto selection = parseMask(mask);
  if (!selection) return ProbeError;
  drain();
  if (!sendLong(ctx, cSndUd, addrSelected, ciSelect, *selection)) return sendFailure(ctx);
  auto first = readAckByte(ctx);
  if (!first) return ProbeNone;
  settle(interFrameGapOrDefault());
  if (*first != ackByte) {
    // Colliding answers overlay each other on the bus.
    drain();
    return ProbeCollision;
  }
  // A gateway without a pump cannot see a second answer.
  if (!pipeRd_) return ProbeFound;
  return drain() > 0 ? ProbeCollision : ProbeFound;
}

std::pair<SecondaryProbeResult, SecondaryHit> Client::ProbeSecondary(const Context& ctx,
                                                                     std::string_view mask) {
  std::lock_guard lock(mu_);
  return probeSecondary(ctx, mask);
}

std::pair<SecondaryProbeResult, SecondaryHit> Client::probeSecondary(const Context& ctx,
                                                                     std::string_view mask) {
  const Duration probeTimeout = timeout_ > Duration::zero() ? timeout_ : defaultTimeout;
  const Context attempt = ctx.withTimeout(3 * probeTimeout);
  const SecondaryProbeResult selected = selectSecondaryMask(attempt, mask);
  if (selected != ProbeFound) return {selected, {}};

  settle(interFrameGapOrDefault());
  drain();
  if (!sendShort(attempt, cReqUd2, addrSelected)) return {sendFailure(attempt), {}};
  auto frame = readLong(attempt);
  if (!frame) return {ProbeNone, {}};
  settle(interFrameGapOrDefault());
  if (pipeRd_ && drain() > 0) return {ProbeCollision, {}};
  auto decoded = DecodeFrame(*frame);
  if (!decoded || !*decoded) return {ProbeNone, {}};
  return {ProbeFound, hitFromFrame(**decoded)};
}

Result<> Client::ScanSecondaryRange(const Context& ctx, size_t depth, std::string_view mask,
                                    const ScanSecondaryCallback& callback) {
  // The search indexes the mask; one of another length is refused as a probe would.
  if (mask.size() != maskLength) TRY(parseMask(mask));
  std::lock_guard lock(mu_);
  return scanSecondaryRange(ctx, depth, std::string(mask), callback);
}

Result<> Client::scanSecondaryRange(const Context& ctx, size_t depth, std::string mask,
                                    const ScanSecondaryCallback& callback) {
  if (depth >= maskLength) return {};
  const bool last = depth == maskLength - 1;
  if (!isWildcard(mask[depth])) {
    if (!last) return scanSecondaryRange(ctx, depth + 1, std::move(mask), callback);
    // Fully fixed from here: one probe of the mask as it stands.
    TRY(ctx.sleep(interFrameGapOrDefault()));
    auto [result, hit] = probeSecondary(ctx, mask);
    if (result == ProbeFound) callback(hit);
    if (result == ProbeError) return fail(errorf("probe error at mask {}", mask));
    return {};
  }
  for (char digit = '0'; digit <= '9'; ++digit) {
    TRY(ctx.err());
    mask[depth] = digit;
    TRY(ctx.sleep(interFrameGapOrDefault()));
    auto [result, hit] = probeSecondary(ctx, mask);
    switch (result) {
      case ProbeFound:
        callback(hit);
        break;
      case ProbeCollision:
        // Several meters below this digit: tell them apart one position further.
        if (!last) TRY(scanSecondaryRange(ctx, depth + 1, mask, callback));
        break;
      case ProbeError:
        return fail(errorf("probe error at mask {}", mask));
      case ProbeNone:
        break;
    }
  }
  return {};
}

}  // namespace korvane::mbus
