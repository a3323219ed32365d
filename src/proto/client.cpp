#include "proto/client.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "base/text.hpp"
#include "platform/fd.hpp"

namespace korvane::proto {

Result<> Client::Open(const Context& ctx, std::string_view uri) {
  return Open(ctx, TRY(DeviceURI::Parse(uri)));
}

std::vector<Reading> Client::ReadBatch(const Context& ctx, std::span<const ReadSpec> specs,
                                       const BatchPlan& plan) {
  std::vector<Reading> readings;
  readings.reserve(specs.size());
  for (const ReadSpec& spec : specs) {
    if (!readings.empty() && plan.pause > Duration::zero() && !ctx.done()) plan.sleep(plan.pause);
    Reading& r = readings.emplace_back();
    const Attempted tried = tryAsPlanned(
        ctx, plan, spec, plan.attemptTimeout,
        [&](const Context& attemptCtx) -> Result<> {
          std::vector<Value> got = TRY(Read(attemptCtx, std::span(&spec, 1)));
          r.Got = got.empty() ? Result<Value>(fail(Error("empty response")))
                              : Result<Value>(std::move(got.front()));
          return {};
        },
        [](const Error&) { return true; });
    r.Attempts = tried.attempts;
    if (!tried.outcome) r.Got = fail(tried.outcome.error());
  }
  return readings;
}

Client::Attempted Client::tryAsPlanned(const Context& ctx, const BatchPlan& plan,
                                       const ReadSpec& spec, Duration timeout,
                                       const std::function<Result<>(const Context&)>& once,
                                       const std::function<bool(const Error&)>& retry) {
  Attempted a{fail(notAsked(ctx)), 0};
  const int attempts = std::max(plan.attempts, 1);
  while (a.attempts < attempts && !ctx.done()) {
    ++a.attempts;
    a.outcome = once(timeout > Duration::zero() ? ctx.withTimeout(timeout) : ctx);
    if (a.outcome) return a;
    const Error err = a.outcome.error();
    if (a.attempts == attempts || ctx.done() || !retry(err)) break;
    if (plan.onRetry) plan.onRetry(spec, err, a.attempts);
    plan.sleep(plan.retryPause);
    if (plan.reopen != nullptr && platform::isConnectionLost(err)) {
      discardResult(Close(), "the connection is gone; the open that follows reports");
      if (auto opened = Open(ctx, *plan.reopen); !opened) {
        a.outcome = fail(opened.error());
        break;
      }
    }
  }
  return a;
}

Error Client::notAsked(const Context& ctx) {
  Result<> state = ctx.err();
  return state ? Error("not read") : state.error();
}

void ReadSpec::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.member("kind", Kind);
  w.member("addr", Addr);
  // Zero and empty mean "not given" and are left out; the address is written even when 0, since 0
  // can be a real address.
  if (Count != 0) w.member("count", Count);
  if (!Format.empty()) w.member("format", Format);
  if (!Secondary.empty()) w.member("secondary", Secondary);
  if (!Object.empty()) w.member("object", Object);
  w.endObject();
}

std::string ReadSpec::text() const {
  // Fields are told apart by position only, so unset ones keep their place as blanks or zeros.
  const std::array<std::string, 6> fields = {
      Kind, std::to_string(Addr), std::to_string(Count), Format, Secondary, Object};
  return formatRecord(fields);
}

void writeDecoded(json::Writer& w, const Decoded& d) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.value(nullptr);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const DecodedObject>>) {
          // The pointer alternative can hold null, which is treated like nothing decoded.
          if (v) {
            v->writeJSON(w);
          } else {
            w.value(nullptr);
          }
        } else {
          w.value(v);
        }
      },
      d);
}

std::string decodedText(const Decoded& d) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const DecodedObject>>) {
          return v ? v->text() : "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          // Without this branch a bool would reach std::to_string and print as 1 or 0.
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, float>) {
          // A float has its own formatter because widening exposes extra digits: 0.1f as a double
          // is 0.10000000149011612.
          return formatG32(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return formatG(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          return std::to_string(v);
        }
      },
      d);
}

std::optional<double> decodedFloat(const Decoded& d) {
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using T = std::decay_t<decltype(v)>;
        // bool counts as arithmetic in C++, so it has to be excluded by name.
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
          // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
          return static_cast<double>(v);
        } else {
          return std::nullopt;
        }
      },
      d);
}

}  // namespace korvane::proto
