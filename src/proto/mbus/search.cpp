// Selection by secondary-address mask, the mask probe, and the depth-first
// wildcard search that finds every meter on the bus, even several sharing a
// primary address.

#include "proto/mbus/client.hpp"
#include "proto/mbus/decode.hpp"
#include "proto/mbus/link_uri.hpp"

namespace korvane::mbus {
namespace {

constexpr size_t maskLength = 16;
constexpr size_t idLength = 8;

bool isWildcard(char c) {
  return c == 'F' || c == 'f';
}

}  // namespace

std::pair<SecondaryProbeResult, SecondaryHit> Client::ProbeSecondary(const Context& ctx,
                                                                     std::string_view mask) {
  std::lock_guard lock(mu_);
  return probeSecondary(ctx, mask);
}

std::pair<SecondaryProbeResult, SecondaryHit> Client::probeSecondary(const Context& ctx,
                                                                     std::string_view mask) {
  auto selection = parseMask(mask);
  if (!selection) return {ProbeError, {}};
  const Duration probeTimeout =
      link_.timeout() > Duration::zero() ? link_.timeout() : defaultTimeout;
  // A mask nobody answers costs the per-probe timeout; a meter that
  // acknowledged its selection gets three times it to send its data.
  const SecondaryProbeResult selected = link_.probe(
      ctx.withTimeout(probeTimeout), longFrame(cSndUd, addrSelected, ciSelect, *selection));
  if (selected != ProbeFound) return {selected, {}};
  const Context attempt = ctx.withTimeout(3 * probeTimeout);

  link_.settle();
  if (!link_.sendShort(attempt, cReqUd2, addrSelected)) return {unsentProbe(attempt), {}};
  auto frame = link_.readLong(attempt);
  if (!frame) return {ProbeNone, {}};
  if (link_.othersAnswered()) return {ProbeCollision, {}};
  auto decoded = DecodeFrame(*frame);
  if (!decoded || !*decoded) return {ProbeNone, {}};
  return {ProbeFound, hitFromFrame(**decoded)};
}

Result<> Client::ScanSecondaryRange(const Context& ctx, size_t depth, std::string_view mask,
                                    const ScanSecondaryCallback& callback,
                                    const std::function<void()>& onProbe) {
  // The search indexes the mask; one of another length is refused as a probe would.
  if (mask.size() != maskLength) TRY(parseMask(mask));
  std::lock_guard lock(mu_);
  onProbe_ = onProbe;
  auto searched = scanSecondaryRange(ctx, depth, std::string(mask), callback, false);
  onProbe_ = nullptr;
  return searched;
}

Result<> Client::scanSecondaryRange(const Context& ctx, size_t depth, std::string mask,
                                    const ScanSecondaryCallback& callback, bool maskProbed) {
  if (depth >= maskLength) return {};
  const bool last = depth == maskLength - 1;
  // Probes `m` once; a collision is left to the caller.
  auto probe = [&](const std::string& m) -> Result<SecondaryProbeResult> {
    TRY(ctx.sleep(link_.pause()));
    auto [result, hit] = probeSecondary(ctx, m);
    if (onProbe_) onProbe_();
    if (result == ProbeFound) callback(hit);
    if (result == ProbeError) return fail(errorf("probe error at mask {}", m));
    return result;
  };
  if (!isWildcard(mask[depth])) {
    if (!last) return scanSecondaryRange(ctx, depth + 1, std::move(mask), callback, maskProbed);
    // Fully fixed from here: one probe of the mask as it stands.
    TRY(probe(mask));
    return {};
  }
  // Digits only name every value of an ID nibble. A wildcard beyond the ID
  // stands for a whole byte (or the manufacturer code), which digits cannot
  // cover: a mask that reaches it unprobed is first probed as it stands, so
  // a mask that fixes the ID still finds its meter.
  if (depth >= idLength && !maskProbed) {
    TRY(ctx.err());
    if (TRY(probe(mask)) != ProbeCollision) return {};
  }
  for (char digit = '0'; digit <= '9'; ++digit) {
    TRY(ctx.err());
    mask[depth] = digit;
    // Several meters below this digit: tell them apart one position further.
    if (TRY(probe(mask)) == ProbeCollision && !last) {
      TRY(scanSecondaryRange(ctx, depth + 1, mask, callback, true));
    }
  }
  return {};
}

}  // namespace korvane::mbus
