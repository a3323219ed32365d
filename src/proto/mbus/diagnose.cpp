// The link test behind `diagnose`: does the meter acknowledge a link reset,
// and does it answer a data request?

#include "base/text.hpp"
#include "proto/mbus/client.hpp"

namespace korvane::mbus {

std::pair<proto::DiagnosticResult, std::optional<Error>> Client::Diagnose(
    const Context& ctx, const std::map<std::string, std::any>& params) {
  const TimePoint start = Clock::now();
  proto::DiagnosticResult result;
  const auto param = params.find("primary");
  const uint8_t* primary = param == params.end() ? nullptr : std::any_cast<uint8_t>(&param->second);
  if (primary == nullptr) {
    result.Duration = Clock::now() - start;
    result.Error = errorf("mbus: primary address required");
    return {result, std::nullopt};
  }
  const uint8_t a = *primary;

  std::lock_guard lock(mu_);
  // The caller's time limit is for the meter's answers: each pause the link
  // keeps between frames (99 bit times, 330 ms at 300 baud) moves it on by
  // its length, so a slow line leaves the meter as much time as a fast one.
  const Duration settledBefore = settled_;
  auto answerWithin = [&]() -> Context {
    const auto deadline = ctx.deadline();
    if (!deadline) return ctx;
    return Context::background().withDeadline(*deadline + (settled_ - settledBefore));
  };
  initSlaves(ctx);
  int dataLength = 0;
  if (pipeRd_) {
    const ProbeResult probe = probeAddress(answerWithin(), a);
    result.HandshakeOK = probe == ProbeFound;
    if (probe == ProbeFound) {
      // The probe has waited the gap after the acknowledgement and drained.
      auto frame = tryRequestUD2(answerWithin(), a);
      if (frame) dataLength = static_cast<int>(frame->size());
      if (!frame) result.Error = frame.error();
    } else if (probe == ProbeCollision) {
      result.Error = errorf("mbus: garbled answer to SND_NKE at primary address {}", a);
    }  // silence needs no words: the report says "no response"
    result.DataReceived = dataLength > 0;
    result.Details = {{"primary_address", a}, {"data_length", dataLength}};
  } else {
    result.HandshakeOK = trySendNKE(ctx, a);
    auto frame = tryRequestUD2(ctx, a);
    if (frame) dataLength = static_cast<int>(frame->size());
    result.DataReceived = dataLength > 0;
    result.Details = {{"primary_address", a}, {"data_length", dataLength}};
    if (*result.DataReceived) result.Details["frame_hex"] = hexCompact(*frame);
    if (!frame) result.Error = frame.error();
  }
  result.Success = *result.HandshakeOK && *result.DataReceived;
  result.Duration = Clock::now() - start;
  return {result, std::nullopt};
}

bool Client::trySendNKE(const Context& ctx, uint8_t a) {
  if (!sendShort(ctx, cSndNke, a)) return false;
  auto answer = readAckByte(ctx);
  return answer && *answer == ackByte;
}

Result<std::vector<uint8_t>> Client::tryRequestUD2(const Context& ctx, uint8_t a) {
  TRY(sendShort(ctx, cReqUd2, a));
  return readLong(ctx);
}

}  // namespace korvane::mbus
