// The meter operations of the M-Bus client: reading, probing, bus
// initialisation, selection and re-addressing.

#include <array>
#include <chrono>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "proto/mbus/client.hpp"
#include "proto/mbus/decode.hpp"

namespace korvane::mbus {
namespace {

// DIF 8-bit integer, VIF bus address: the record that sets a primary address.
constexpr uint8_t difInt8 = 0x01;
constexpr uint8_t vifBusAddress = 0x7A;

// A meter that ends every telegram with DIF 0x1F is read this often at most.
constexpr int maxTelegrams = 16;
// The frame count bit of a request's C field.
constexpr uint8_t fcbBit = 0x20;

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

Context Client::answerContext(const Context& ctx) const {
  // Without a deadline of its own, reader() bounds each wait by the timeout.
  if (link_.timeout() <= Duration::zero() || !ctx.deadline()) return ctx;
  return ctx.withTimeout(link_.timeout());
}

Result<proto::Value> Client::readOne(const Context& ctx, const proto::ReadSpec& spec) {
  // How long a meter that keeps still is waited for: the timeout, or what
  // is left of the caller's time when that is less.
  Duration wait = link_.timeout();
  if (const auto deadline = ctx.deadline()) {
    wait = std::min(wait, std::chrono::duration_cast<Duration>(*deadline - Clock::now()));
  }
  auto value = readAsked(ctx, spec);
  if (!value && value.error().is(errDeadlineExceeded) && !value.error().is(errCanceled)) {
    return fail(noAnswer(where_, spec.Addr, spec.Secondary, wait, value.error()));
  }
  return value;
}

Result<proto::Value> Client::readAsked(const Context& ctx, const proto::ReadSpec& spec) {
  const std::string type = spec.Format.empty() ? "ud2" : asciiLower(spec.Format);
  Asked asked{.target = static_cast<uint8_t>(spec.Addr), .selection = {}, .selectionText = {}};
  if (!spec.Secondary.empty()) {
    auto secondary = ParseSecondary(spec.Secondary);
    if (!secondary) {
      return fail(
          wrapf(secondary.error(), "mbus: invalid secondary address {}", quote(spec.Secondary)));
    }
    auto acked = selectDevice(answerContext(ctx), *secondary);
    if (!acked) return fail(wrapf(acked.error(), "mbus: select {}", spec.Secondary));
    if (!*acked) return fail(errorf("mbus: no ack for secondary select {}", spec.Secondary));
    TRY(ctx.sleep(link_.pause()));
    asked = {addrSelected, secondary->Bytes(), spec.Secondary};
  }
  return request(ctx, spec, type, asked);
}

Result<proto::Value> Client::request(const Context& ctx, const proto::ReadSpec& spec,
                                     const std::string& type, const Asked& asked) {
  proto::Value value{.Spec = spec};
  if (type == "ud2" || type == "ud1") {
    TRY(readTelegrams(ctx, type == "ud2" ? cReqUd2 : cReqUd1, asked, value));
  } else if (type == "nke") {
    // A link reset; the next exchange drains its acknowledgement.
    TRY(link_.sendShort(ctx, cSndNke, asked.target));
  } else if (type.starts_with("raw:")) {
    return fail(errorf("mbus raw send not implemented"));
  } else {
    return fail(errorf("unknown mbus format: {}", type));
  }
  value.TS = std::chrono::system_clock::now();
  return value;
}

Result<> Client::readTelegrams(const Context& ctx, uint8_t c, const Asked& asked,
                               proto::Value& value) {
  std::optional<DecodedFrame> merged;
  int telegrams = 0;
  for (int n = 1; n <= maxTelegrams; ++n) {
    telegrams = n;
    if (n > 1) {
      TRY(ctx.sleep(link_.pause()));
      c ^= fcbBit;
    }
    auto frame = link_.request(answerContext(ctx), c, asked);
    if (!frame && n > 1 && !ctx.done()) {
      // The same frame count bit asks for the same telegram again.
      TRY(ctx.sleep(link_.pause()));
      frame = link_.request(answerContext(ctx), c, asked);
    }
    if (!frame && n > 1) return fail(wrapf(frame.error(), "telegram {}", n));
    if (!frame) return fail(frame.error());
    value.Bytes.insert(value.Bytes.end(), frame->begin(), frame->end());
    // A frame that does not decode is still the meter's answer: keep its bytes.
    auto decoded = DecodeFrame(*frame);
    if (!decoded || !*decoded) break;
    const bool more = (*decoded)->MoreRecordsFollow;
    if (!merged) {
      merged = std::move(**decoded);
    } else {
      auto& records = (*decoded)->Records;
      merged->Records.insert(merged->Records.end(), std::make_move_iterator(records.begin()),
                             std::make_move_iterator(records.end()));
      merged->MoreRecordsFollow = more;
    }
    if (!more) break;
  }
  if (merged) value.Decoded = std::make_shared<const DecodedFrame>(std::move(*merged));
  // Each read starts with the frame count bit set. A meter whose last
  // telegram came with that bit would take it as a repeat and send that
  // telegram again: a link reset makes it start over at the first.
  if (telegrams > 1) {
    TRY(ctx.sleep(link_.pause()));
    const Context reset = answerContext(ctx);
    if (link_.sendShort(reset, cSndNke, asked.target)) {
      discardResult(link_.readByte(reset),
                    "best effort: the telegrams read next show where it started");
    }
  }
  return {};
}

Result<> Client::Write(const Context&, const proto::ReadSpec&, std::string_view) {
  return fail(errorf("mbus write not implemented"));
}

ProbeResult Client::ProbeAddress(const Context& ctx, uint8_t a) {
  std::lock_guard lock(mu_);
  return probeAddress(ctx, a);
}

ProbeResult Client::probeAddress(const Context& ctx, uint8_t a) {
  return link_.probe(ctx, shortFrame(cSndNke, a));
}

void Client::InitSlaves(const Context& ctx) {
  std::lock_guard lock(mu_);
  initSlaves(ctx);
}

void Client::initSlaves(const Context& ctx) {
  for (uint8_t a : {addrBroadcast1, addrBroadcast2}) {
    discardResult(link_.sendShort(ctx, cSndNke, a),
                  "best effort: the exchanges that follow report a failed line");
    (void)link_.othersAnswered();
  }
}

Result<bool> Client::SelectDevice(const Context& ctx, const SecondaryAddr& secondary) {
  std::lock_guard lock(mu_);
  return selectDevice(ctx, secondary);
}

Result<bool> Client::selectDevice(const Context& ctx, const SecondaryAddr& secondary) {
  if (auto sent = link_.sendLong(ctx, cSndUd, addrSelected, ciSelect, secondary.Bytes()); !sent) {
    return fail(wrapf(sent.error(), "send selection frame"));
  }
  return TRY(link_.readByte(ctx)) == ackByte;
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
  const std::array<uint8_t, 3> record{difInt8, vifBusAddress, static_cast<uint8_t>(a)};
  if (auto sent = link_.sendLong(ctx, cSndUd, target, ciDataSend, record); !sent) {
    return fail(wrapf(sent.error(), "send set-address frame"));
  }
  auto answer = link_.readByte(ctx);
  if (!answer) return fail(wrapf(answer.error(), "set-address ack"));
  if (*answer != ackByte) return fail(errorf("device did not acknowledge address change"));
  return {};
}

}  // namespace korvane::mbus
