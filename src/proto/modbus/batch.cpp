// ReadBatch of the Modbus client: neighbouring addresses of one table share
// a request, a merge the device refuses is asked address by address (and
// remembered), and a unit that stopped answering is not asked again.

#include <deque>

#include "platform/fd.hpp"
#include "proto/modbus/client.hpp"
#include "proto/modbus/debug.hpp"
#include "proto/modbus/merge.hpp"

namespace korvane::modbus {

namespace {

// True when retrying cannot help: the device said the request itself is
// wrong (function, address, value) or the gateway cannot reach the unit.
bool isFinalException(const Error& err) {
  const ExceptionError* ex = err.as<ExceptionError>();
  return ex != nullptr && (ex->Code <= 3 || ex->Code == 10 || ex->Code == 11);
}

// An Illegal Data Address at 40001 and up may be the 1-based notation.
Error withAddressHint(const Error& err, const proto::ReadSpec& spec) {
  const ExceptionError* ex = err.as<ExceptionError>();
  if (ex == nullptr || ex->Code != 2) return err;
  const std::string hint = addr::ZeroBasedHint(spec.Kind, spec.Addr);
  return hint.empty() ? err : Error::wrapping(err.message() + " " + hint, err);
}

}  // namespace

void Client::readIdent(const Context& ctx, const proto::ReadSpec& spec,
                       const proto::BatchPlan& plan, proto::Reading& reading) {
  if (silent) {
    reading.Got = fail(*silent);
    reading.Shared = true;
    return;
  }
  const Attempted tried = tryAsPlanned(
      ctx, plan, spec, plan.attemptTimeout,
      [&](const Context& attemptCtx) -> Result<> {
        reading.Got = proto::Value{spec,
                                   {},
                                   identDecoded(TRY(ReadIdentification(attemptCtx))),
                                   std::chrono::system_clock::now(),
                                   {}};
        return {};
      },
      [](const Error& err) { return !isFinalException(err); });
  reading.Attempts = tried.attempts;
  if (tried.outcome) return;
  reading.Got = fail(tried.outcome.error());
  if (isUnitSilent(tried.outcome.error())) silent = tried.outcome.error();
}

bool isUnitSilent(const Error& err) {
  if (err.is(errDeadlineExceeded) || err.is(platform::errIOTimeout)) return true;
  const ExceptionError* ex = err.as<ExceptionError>();
  return ex != nullptr && (ex->Code == 10 || ex->Code == 11);
}

std::vector<proto::Reading> Client::ReadBatch(const Context& ctx,
                                              std::span<const proto::ReadSpec> specs,
                                              const proto::BatchPlan& plan) {
  std::vector<proto::Reading> readings(specs.size());
  std::vector<Range> ranges(specs.size());
  std::vector<Range> readable;  // the ranges of the specs that have one
  std::vector<size_t> specOf;   // the spec of each of those
  for (size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].Kind == "ident" && !IsBroadcast()) {
      readIdent(ctx, specs[i], plan, readings[i]);
      continue;
    }
    auto range = IsBroadcast() ? Result<Range>(fail(broadcastReadError())) : rangeOf(specs[i]);
    if (!range) {
      readings[i].Got = fail(range.error());
      continue;
    }
    readable.push_back(*range);
    specOf.push_back(i);
  }

  proto::DeviceMemory batchMemory;
  proto::DeviceMemory& memory = plan.memory != nullptr ? *plan.memory : batchMemory;
  const std::vector<BatchRequest> planned = planRequests(readable, mergeGap, memory.refused);
  std::deque<BatchRequest> queue(planned.begin(), planned.end());
  bool first = true;
  while (!queue.empty()) {
    const BatchRequest req = std::move(queue.front());
    queue.pop_front();
    if (ctx.done()) {
      for (size_t item : req.items) readings[specOf[item]].Got = fail(notAsked(ctx));
      continue;
    }
    if (silent) {
      for (size_t item : req.items) {
        readings[specOf[item]].Got = fail(*silent);
        readings[specOf[item]].Shared = true;
      }
      continue;
    }
    if (!first && plan.pause > Duration::zero()) plan.sleep(plan.pause);
    first = false;

    const Range& r = req.range;
    std::vector<uint8_t> data;
    const Attempted tried = tryAsPlanned(
        ctx, plan, specs[specOf[req.items.front()]],
        plan.attemptTimeout * static_cast<int64_t>(req.items.size()),
        [&](const Context& attemptCtx) -> Result<> {
          data = TRY(readRegisters(attemptCtx, r.fc, r.addr, r.count));
          return {};
        },
        [](const Error& err) { return !isFinalException(err); });
    if (!tried.outcome) {
      const Error& err = tried.outcome.error();
      std::vector<BatchRequest> singles = splitRequest(req, readable);
      if (singles.size() > 1 && err.as<ExceptionError>() != nullptr && !isUnitSilent(err)) {
        debugf("merged read {} refused ({}), asking address by address", req.key(), err);
        memory.refused.insert(req.key());
        queue.insert(queue.begin(), singles.begin(), singles.end());
        continue;
      }
      if (isUnitSilent(err)) silent = err;
    }
    for (size_t item : req.items) {
      proto::Reading& reading = readings[specOf[item]];
      reading.Attempts = tried.attempts;
      if (!tried.outcome) {
        reading.Got = fail(withAddressHint(tried.outcome.error(), specs[specOf[item]]));
        continue;
      }
      reading.Got = valueOf(specs[specOf[item]], sliceReply(r, readable[item], data));
    }
  }
  return readings;
}

}  // namespace korvane::modbus
