/*
 * Keeps one UDP socket registered with a BBMD and sends broadcasts through it. Register hands out
 * an object only after the BBMD has accepted, and Broadcast goes through Renew first, so sending
 * also keeps the registration fresh. No timer runs here: a caller that only listens has to call
 * Renew itself. The socket is held by pointer and must outlive the object.
 */
#include "proto/bacnet/foreign.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/duration.hpp"
#include "proto/bacnet/bvlc.hpp"
#include "proto/bacnet/debug.hpp"
#include "proto/bacnet/transactor.hpp"

namespace korvane::bacnet {

namespace {

constexpr size_t receiveBufferSize = 1500;

}  // namespace

Result<ForeignDevice> ForeignDevice::Register(const Context& ctx, platform::UdpSocket& sock,
                                              const platform::Ipv4Addr& bbmd, Duration ttl,
                                              Duration timeout, int retries) {
  ForeignDevice fd(sock, bbmd, ttl, timeout, retries);
  TRY(fd.registerOnce(ctx));
  return fd;
}

Result<> ForeignDevice::registerOnce(const Context& ctx) {
  // The request carries whole seconds in 16 bits; 500 ms truncates to 0 and is raised to 1.
  const auto seconds =
      std::clamp<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(ttl_).count(), 1, 65535);
  const std::vector<uint8_t> request = encodeRegisterForeignDevice(static_cast<uint16_t>(seconds));
  const std::string bbmd = bbmd_.toString();
  std::vector<uint8_t> buf(receiveBufferSize);
  for (int attempt = 0; attempt <= retries_; attempt++) {
    if (auto sent = sock_->sendTo(ctx, bbmd_, request); !sent) {
      return fail(wrapf(sent.error(), "register with BBMD {}", bbmd));
    }
    // One deadline covers the whole attempt, so datagrams skipped below do not prolong the wait.
    const TimePoint deadline = Clock::now() + timeout_;
    for (;;) {
      sock_->setReadDeadline(deadline);
      auto got = sock_->receiveFrom(ctx, buf);
      if (!got) {
        if (got.error().is(platform::errIOTimeout)) break;
        if (platform::errnoOf(got.error())) continue;  // another host's refusal
        return fail(wrapf(got.error(), "register with BBMD {}", bbmd));
      }
      if (got->from != bbmd_) continue;
      const auto result = decodeBVLCResult(std::span(buf).first(got->size));
      if (!result) continue;
      if (*result != 0) {
        return fail(
            errorf("register with BBMD {}: refused (BVLC-Result 0x{:04x}; the BBMD takes "
                   "no foreign devices, or not this one)",
                   bbmd, *result));
      }
      // Set only on success, so after a failed renewal the next Renew tries again.
      registered_ = Clock::now();
      debugf("registered with bbmd {} ttl={}s", bbmd, seconds);
      return {};
    }
  }
  return fail(errorf("register with BBMD {}: no BVLC-Result after {} attempts (timeout {})", bbmd,
                     retries_ + 1, formatDuration(timeout_)));
}

Result<> ForeignDevice::Renew(const Context& ctx) {
  // With a ttl of 600 s, calls in the first 300 s send nothing.
  if (Clock::now() - registered_ < ttl_ / 2) return {};
  return registerOnce(ctx);
}

Result<> ForeignDevice::Broadcast(const Context& ctx, std::span<const uint8_t> npdu) {
  // A failed renewal ends the call before the NPDU is sent.
  TRY(Renew(ctx));
  return sock_->sendTo(ctx, bbmd_, encodeBVLC(bvlcDistributeBroadcastToNetwork, npdu));
}

}  // namespace korvane::bacnet
