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
  const Duration settledBefore = link_.settled();
  auto answerWithin = [&]() -> Context {
    const auto deadline = ctx.deadline();
    if (!deadline) return ctx;
    return Context::background().withDeadline(*deadline + (link_.settled() - settledBefore));
  };
  initSlaves(ctx);
  const ProbeResult probe = probeAddress(answerWithin(), a);
  result.HandshakeOK = probe == ProbeFound;
  std::optional<std::vector<uint8_t>> frame;
  if (probe == ProbeFound) {
    // The probe has waited its pause after the acknowledgement.
    auto answer =
        link_.request(answerWithin(), cReqUd2, {.target = a, .selection = {}, .selectionText = {}});
    if (answer) frame = std::move(*answer);
    if (!answer) result.Error = answer.error();
  } else if (probe == ProbeCollision) {
    result.Error = errorf("mbus: garbled answer to SND_NKE at primary address {}", a);
  }  // silence needs no words: the report says "no response"
  result.DataReceived = frame.has_value();
  result.Details = {{"primary_address", a},
                    {"data_length", frame ? static_cast<int>(frame->size()) : 0}};
  if (frame) result.Details["frame_hex"] = hexCompact(*frame);
  result.Success = *result.HandshakeOK && *result.DataReceived;
  result.Duration = Clock::now() - start;
  return {result, std::nullopt};
}

}  // namespace korvane::mbus
