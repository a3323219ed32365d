#include "proto/client.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "base/text.hpp"
#include "platform/fd.hpp"

namespace korvane::proto {

namespace {

// The error of an address the batch had no time left for, or that a signal
// kept from being asked.
Error notAsked(const Context& ctx) {
  Result<> state = ctx.err();
  return state ? Error("not read") : state.error();
}

}  // namespace

Result<> Client::Open(const Context& ctx, std::string_view uri) {
  return Open(ctx, TRY(DeviceURI::Parse(uri)));
}

std::vector<Reading> Client::ReadBatch(const Context& ctx, std::span<const ReadSpec> specs,
                                       const BatchPlan& plan) {
  std::vector<Reading> readings;
  readings.reserve(specs.size());
  for (const ReadSpec& spec : specs) {
    if (!readings.empty() && plan.pause > Duration::zero() && !ctx.done()) plan.sleep(plan.pause);
    readings.push_back(readOne(ctx, spec, plan));
  }
  return readings;
}

Reading Client::readOne(const Context& ctx, const ReadSpec& spec, const BatchPlan& plan) {
  Reading r;
  const int attempts = std::max(plan.attempts, 1);
  for (int attempt = 1; attempt <= attempts && !ctx.done(); ++attempt) {
    r.Attempts = attempt;
    auto got =
        Read(plan.attemptTimeout > Duration::zero() ? ctx.withTimeout(plan.attemptTimeout) : ctx,
             std::span(&spec, 1));
    if (got && !got->empty()) {
      r.Got = std::move(got->front());
      return r;
    }
    if (got) {  // an answer without a value: asking again gets the same
      r.Got = fail(Error("empty response"));
      return r;
    }
    const Error& err = got.error();
    r.Got = fail(err);
    if (attempt == attempts || ctx.done()) break;
    if (plan.onRetry) plan.onRetry(spec, err, attempt);
    plan.sleep(plan.retryPause);
    if (plan.reopen != nullptr && platform::isConnectionLost(err)) {
      discardResult(Close(), "the connection is gone; the open that follows reports");
      if (auto opened = Open(ctx, *plan.reopen); !opened) {
        r.Got = fail(opened.error());
        break;
      }
    }
  }
  if (r.Attempts == 0) r.Got = fail(notAsked(ctx));
  return r;
}

void ReadSpec::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.member("kind", Kind);
  w.member("addr", Addr);
  if (Count != 0) w.member("count", Count);
  if (!Format.empty()) w.member("format", Format);
  if (!Secondary.empty()) w.member("secondary", Secondary);
  if (!Object.empty()) w.member("object", Object);
  w.endObject();
}

std::string ReadSpec::text() const {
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
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, float>) {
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
        if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
          return static_cast<double>(v);
        } else {
          return std::nullopt;
        }
      },
      d);
}

}  // namespace korvane::proto
