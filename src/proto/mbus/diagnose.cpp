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
  initSlaves(ctx);
  int dataLength = 0;
  if (pipeRd_) {
    result.HandshakeOK = probeAddress(ctx, a) == ProbeFound;
    if (*result.HandshakeOK) {
      settle(InterFrameGap());
      drain();
      if (sendShort(ctx, cReqUd2, a)) {
        if (auto frame = readLong(ctx)) dataLength = static_cast<int>(frame->size());
      }
    }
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
