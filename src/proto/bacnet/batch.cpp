// ReadBatch of the BACnet client: a device's addresses in as few
// ReadPropertyMultiple requests as its maximum APDU allows, one paced
// request per batch; a device that refuses the service is asked property
// by property (and remembered), and one that stopped answering is not
// asked again.

#include <chrono>
#include <deque>

#include "proto/bacnet/client.hpp"
#include "proto/bacnet/debug.hpp"
#include "proto/bacnet/decoded.hpp"
#include "proto/bacnet/rpm.hpp"

namespace korvane::bacnet {

namespace {

// The key DeviceMemory keeps for a device that refused ReadPropertyMultiple.
constexpr std::string_view multipleRefused = "read-property-multiple";
// What a request spends on each property it asks for, at most: the object
// identifier, the list tags, the property identifier and an array index.
constexpr size_t requestHeaderSize = 4, requestItemSize = 14;

}  // namespace

std::vector<proto::Reading> Client::ReadBatch(const Context& ctx,
                                              std::span<const proto::ReadSpec> specs,
                                              const proto::BatchPlan& plan) {
  std::vector<proto::Reading> readings(specs.size());
  std::vector<ObjectRef> refs(specs.size());
  std::deque<std::vector<size_t>> batches;  // indexes into specs
  std::vector<size_t> batch;
  size_t ackSize = ackHeaderSize, requestSize = requestHeaderSize;
  for (size_t i = 0; i < specs.size(); ++i) {
    auto ref = tx ? refOf(specs[i]) : Result<ObjectRef>(fail(errorf("client not open")));
    if (!ref) {
      readings[i].Got = fail(ref.error());
      continue;
    }
    refs[i] = *ref;
    const size_t size = ackSizeOf({{ref->type, ref->instance}, {{ref->property, ref->arrayIndex}}});
    if (!batch.empty() &&
        (ackSize + size > ackLimit() || requestSize + requestItemSize > ackLimit())) {
      batches.push_back(std::move(batch));
      batch = {};
      ackSize = ackHeaderSize;
      requestSize = requestHeaderSize;
    }
    batch.push_back(i);
    ackSize += size;
    requestSize += requestItemSize;
  }
  if (!batch.empty()) batches.push_back(std::move(batch));

  proto::DeviceMemory batchMemory;
  proto::DeviceMemory& memory = plan.memory != nullptr ? *plan.memory : batchMemory;
  std::optional<Error> silent;
  bool first = true;
  while (!batches.empty()) {
    const std::vector<size_t> items = std::move(batches.front());
    batches.pop_front();
    if (ctx.done()) {
      for (size_t i : items) readings[i].Got = fail(notAsked(ctx));
      continue;
    }
    if (silent) {
      for (size_t i : items) {
        readings[i].Got = fail(wrapf(*silent, "read {}", specs[i].Object));
        readings[i].Shared = true;
      }
      continue;
    }
    const bool multiple =
        items.size() > 1 && !memory.refused.contains(std::string(multipleRefused));
    if (items.size() > 1 && !multiple) {
      // Property by property, each its own paced request.
      for (auto it = items.rbegin(); it != items.rend(); ++it) batches.push_front({*it});
      continue;
    }
    if (!first && plan.pause > Duration::zero()) plan.sleep(plan.pause);
    first = false;

    if (!multiple) {
      const size_t i = items.front();
      const Attempted tried = tryAsPlanned(
          ctx, plan, specs[i], plan.attemptTimeout,
          [&](const Context& attemptCtx) -> Result<> {
            readings[i].Got = readSpec(attemptCtx, specs[i]);
            if (!readings[i].Got) return fail(readings[i].Got.error());
            return {};
          },
          lostDevice);
      readings[i].Attempts = tried.attempts;
      if (!tried.outcome) {
        readings[i].Got = fail(tried.outcome.error());
        if (lostDevice(tried.outcome.error())) silent = tried.outcome.error();
      }
      continue;
    }

    std::vector<ReadAccessSpec> request;
    request.reserve(items.size());
    for (size_t i : items) {
      request.push_back(
          {{refs[i].type, refs[i].instance}, {{refs[i].property, refs[i].arrayIndex}}});
    }
    std::vector<ReadAccessResult> results;
    const Attempted tried = tryAsPlanned(
        ctx, plan, specs[items.front()], plan.attemptTimeout * static_cast<int64_t>(items.size()),
        [&](const Context& attemptCtx) -> Result<> {
          results = TRY(readMultiple(attemptCtx, request));
          return {};
        },
        lostDevice);
    if (!tried.outcome) {
      const Error& err = tried.outcome.error();
      if (!lostDevice(err)) {
        // The device answered, but not this service: ask it the old way.
        debugf("read-property-multiple refused ({}), reading property by property", err);
        memory.refused.insert(std::string(multipleRefused));
        batches.push_front(items);
        continue;
      }
      silent = err;
      for (size_t i : items) {
        readings[i].Attempts = tried.attempts;
        readings[i].Got = fail(wrapf(err, "read {}", specs[i].Object));
      }
      continue;
    }
    const WallTime now = std::chrono::system_clock::now();
    for (size_t k = 0; k < items.size(); ++k) {
      const size_t i = items[k];
      PropertyResult& r = results[k].properties.front();
      readings[i].Attempts = tried.attempts;
      if (r.error) {
        readings[i].Got = fail(wrapf(r.error->toError(), "read {}", specs[i].Object));
        continue;
      }
      readings[i].Got =
          proto::Value{.Spec = specs[i],
                       .Bytes = std::move(r.raw),
                       .Decoded = toDecoded(r.values, {refs[i].type, refs[i].property}),
                       .TS = now};
    }
  }
  return readings;
}

}  // namespace korvane::bacnet
