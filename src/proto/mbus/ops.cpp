// The meter operations of the M-Bus client: reading, probing, bus
// initialisation, selection and re-addressing.

#include <array>
#include <chrono>

#include "base/text.hpp"
#include "proto/mbus/ascii_case.hpp"
#include "proto/mbus/client.hpp"

namespace korvane::mbus {
namespace {

// DIF 8-bit integer, VIF bus address: the record that sets a primary address.
constexpr uint8_t difInt8 = 0x01;
constexpr uint8_t vifBusAddress = 0x7A;

Result<> checkNewPrimary(int a) {
  if (a < 1 || a > 250) return fail(errorf("primary address must be 1-250 (got {})", a));
  return {};
}

}  // namespace

Result<std::vector<proto::Value>> Client::Read(const Context& ctx,
                                               std::span<const proto::ReadSpec> specs) {
  std::lock_guard lock(mu_);
  std::vector<proto::Value> values;
  values.reserve(specs.size());
  for (const proto::ReadSpec& spec : specs) {
    if (spec.Kind != "mbus") {
      return fail(errorf("mbus client: unsupported kind {}", quote(spec.Kind)));
    }
    if (spec.Addr > 255) {
      return fail(errorf("mbus client: primary address {} out of range (0-255)", spec.Addr));
    }
    if (!values.empty()) TRY(ctx.sleep(InterFrameGap()));
    values.push_back(TRY(readOne(ctx, spec)));
  }
  return values;
}

Result<proto::Value> Client::readOne(const Context& ctx, const proto::ReadSpec& spec) {
  const std::string type = spec.Format.empty() ? "ud2" : asciiLower(spec.Format);
  drain();
  auto target = static_cast<uint8_t>(spec.Addr);
  if (!spec.Secondary.empty()) {
    auto secondary = ParseSecondary(spec.Secondary);
    if (!secondary) {
      return fail(
          wrapf(secondary.error(), "mbus: invalid secondary address {}", quote(spec.Secondary)));
    }
    auto acked = selectDevice(ctx, *secondary);
    if (!acked) return fail(wrapf(acked.error(), "mbus: select {}", spec.Secondary));
    if (!*acked) return fail(errorf("mbus: no ack for secondary select {}", spec.Secondary));
    TRY(ctx.sleep(interFrameGapOrDefault()));
    target = addrSelected;
  }
  drain();
  return request(ctx, spec, type, target);
}

Result<proto::Value> Client::request(const Context& ctx, const proto::ReadSpec& spec,
                                     const std::string& type, uint8_t target) {
  proto::Value value{.Spec = spec};
  if (type == "ud2" || type == "ud1") {
    TRY(sendShort(ctx, type == "ud2" ? cReqUd2 : cReqUd1, target));
    value.Bytes = TRY(readLong(ctx));
    // A frame that does not decode is still the meter's answer: keep its bytes.
    if (auto decoded = DecodeFrame(value.Bytes); decoded && *decoded) {
      value.Decoded = std::make_shared<const DecodedFrame>(std::move(**decoded));
    }
  } else if (type == "nke") {
    // A link reset; the next exchange drains its acknowledgement.
    TRY(sendShort(ctx, cSndNke, target));
  } else if (type.starts_with("raw:")) {
    return fail(errorf("mbus raw send not implemented"));
  } else {
    return fail(errorf("unknown mbus format: {}", type));
  }
  value.TS = std::chrono::system_clock::now();
  return value;
}

Result<> Client::Write(const Context&, const proto::ReadSpec&, std::string_view) {
  return fail(errorf("mbus write not implemented"));
}

ProbeResult Client::ProbeAddress(const Context& ctx, uint8_t a) {
  std::lock_guard lock(mu_);
  return probeAddress(ctx, a);
}

ProbeResult Client::probeAddress(const Context& ctx, uint8_t a) {
  if (!pipeRd_) return ProbeError;
  drain();
  if (!sendShort(ctx, cSndNke, a)) return sendFailure(ctx);
  auto first = readAckByte(ctx);
  if (!first) return ProbeNone;
  settle(InterFrameGap());
  const size_t more = drain();
  return *first == ackByte && more == 0 ? ProbeFound : ProbeCollision;
}

void Client::InitSlaves(const Context& ctx) {
  std::lock_guard lock(mu_);
  initSlaves(ctx);
}

void Client::initSlaves(const Context& ctx) {
  for (uint8_t a : {addrBroadcast1, addrBroadcast2}) {
    (void)sendShort(ctx, cSndNke, a);
    settle(interFrameGapOrDefault());
    drain();
  }
}

Result<bool> Client::SelectDevice(const Context& ctx, const SecondaryAddr& secondary) {
  std::lock_guard lock(mu_);
  return selectDevice(ctx, secondary);
}

Result<bool> Client::selectDevice(const Context& ctx, const SecondaryAddr& secondary) {
  drain();
  if (auto sent = sendLong(ctx, cSndUd, addrSelected, ciSelect, secondary.Bytes()); !sent) {
    return fail(wrapf(sent.error(), "send selection frame"));
  }
  return readAck(ctx);
}

Result<> Client::SetPrimaryAddress(const Context& ctx, int a) {
  TRY(checkNewPrimary(a));
  std::lock_guard lock(mu_);
  return setPrimaryAddress(ctx, addrSelected, a);
}

Result<> Client::SetPrimaryAddressAt(const Context& ctx, uint8_t current, int a) {
  TRY(checkNewPrimary(a));
  if (current > 250) return fail(errorf("current primary address must be 0-250 (got {})", current));
  std::lock_guard lock(mu_);
  return setPrimaryAddress(ctx, current, a);
}

Result<> Client::setPrimaryAddress(const Context& ctx, uint8_t target, int a) {
  drain();
  const std::array<uint8_t, 3> record{difInt8, vifBusAddress, static_cast<uint8_t>(a)};
  if (auto sent = sendLong(ctx, cSndUd, target, ciDataSend, record); !sent) {
    return fail(wrapf(sent.error(), "send set-address frame"));
  }
  auto answer = readAckByte(ctx);
  if (!answer) return fail(wrapf(answer.error(), "set-address ack"));
  if (*answer != ackByte) return fail(errorf("device did not acknowledge address change"));
  return {};
}

}  // namespace korvane::mbus
