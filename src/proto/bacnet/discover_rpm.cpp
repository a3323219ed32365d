// Discovery with ReadPropertyMultiple: the object list and then the
// objects' names, present values and units in requests sized to what the
// device accepts. Any refusal hands what is left to the one-property path.

#include <algorithm>

#include "proto/bacnet/client.hpp"
#include "proto/bacnet/debug.hpp"
#include "proto/bacnet/decoded.hpp"
#include "proto/bacnet/discover_parts.hpp"
#include "proto/bacnet/rpm.hpp"
#include "proto/bacnet/tables.hpp"

namespace korvane::bacnet {

namespace {

constexpr uint32_t propProtocolServicesSupported = 97;
// Bit 14 of protocol-services-supported (bit 0 is the first after the unused-bits octet).
constexpr size_t bitReadPropertyMultiple = 14;
constexpr uint8_t abortSegmentationNotSupported = 4;

// A device that sent no I-Am is asked for no more than every device takes.
constexpr size_t smallestMaxAPDU = 480;
// Our own receive buffer takes no more.
constexpr size_t largestMaxAPDU = 1476;

// Only this abort reason makes readMultiple split a request; other errors go back to the caller
// unchanged.
bool isSegmentationAbort(const Error& err) {
  const AbortReason* abort = err.as<AbortReason>();
  return abort != nullptr && abort->Reason == abortSegmentationNotSupported;
}

// The acknowledgement answers exactly the request, in its order.
bool matches(std::span<const ReadAccessSpec> specs, std::span<const ReadAccessResult> results) {
  // Given both end iterators, std::equal also compares the lengths, so a missing or extra result
  // fails too. Callers rely on this when they take the first result unchecked and read the array
  // index out of each reference.
  return std::equal(
      specs.begin(), specs.end(), results.begin(), results.end(),
      [](const ReadAccessSpec& spec, const ReadAccessResult& result) {
        return spec.object == result.object &&
               std::equal(spec.properties.begin(), spec.properties.end(), result.properties.begin(),
                          result.properties.end(),
                          [](const PropertyRef& p, const PropertyResult& r) { return p == r.ref; });
      });
}

// A per-property error as a note reads it.
std::string errorText(const PropertyResult& r) {
  return r.error ? r.error->message() : "";
}

// A request the device refused goes on one property per request; silence
// or a refused socket ends the walk.
Result<bool> refused(const Error& err) {
  // Yields false or a failure, never true: listByRPM returns it as its own answer, and
  // describeByRPM uses it only to pass on a lost device.
  if (lostDevice(err)) return fail(wrapf(err, "read-property-multiple"));
  debugf("read-property-multiple refused: {}", err);
  return false;
}

}  // namespace

// The size an acknowledgement may have when requests are planned. A peer limit of 0 counts as
// unknown and gives 480; 1024 stays 1024, and anything above 1476 is cut to that.
size_t Client::ackLimit() const {
  if (peer.maxAPDU == 0) return smallestMaxAPDU;
  return std::min<size_t>(peer.maxAPDU, largestMaxAPDU);
}

Result<bool> Client::supportsReadPropertyMultiple(const Context& ctx) {
  auto ack = readProperty(ctx, objectTypeDevice, cfg.device, propProtocolServicesSupported, -1);
  // Only a lost device is an error here. A refusal or an unexpected value below answers "not
  // supported", and discovery goes on with single reads.
  if (!ack && lostDevice(ack.error())) {
    return fail(wrapf(ack.error(), "read protocol-services-supported"));
  }
  if (!ack || ack->values.size() != 1) return false;
  const RawValue* bits = std::get_if<RawValue>(&ack->values[0]);
  // The first octet counts unused bits, so bit 14 lies in octet 1 + 14 / 8 = 2. At least three
  // octets are therefore needed before it may be read.
  const size_t octet = 1 + bitReadPropertyMultiple / 8;
  if (bits == nullptr || bits->Tag != 8 || bits->Bytes.size() <= octet) return false;
  // Bits count from the most significant: 14 % 8 = 6, and 0x80 >> 6 gives the mask 0x02.
  const bool supported = bits->Bytes[octet] & (0x80 >> (bitReadPropertyMultiple % 8));
  debugf("read-property-multiple supported={} max-apdu={}", supported, ackLimit());
  return supported;
}

// Sends one request and, when the device aborts because the answer would need segmentation, halves
// it and calls itself on both parts. `specs` is taken by value because the halving shrinks it. The
// result has the order of the request, however often it was split.
Result<std::vector<ReadAccessResult>> Client::readMultiple(const Context& ctx,
                                                           std::vector<ReadAccessSpec> specs) {
  auto reply = tx->request(
      ctx, [&](uint8_t invokeID) { return encodeReadPropertyMultiple(invokeID, specs); });
  if (reply) {
    auto results = TRY(decodeReadPropertyMultipleACK(*reply));
    if (!matches(specs, results)) {
      return fail(errorf("readpropertymultiple-ack: results do not answer the request"));
    }
    return results;
  }
  // One property of one object cannot be divided further; this ends the recursion and returns the
  // abort to the caller.
  const bool splittable = specs.size() > 1 || (specs.size() == 1 && specs[0].properties.size() > 1);
  if (!isSegmentationAbort(reply.error()) || !splittable) return fail(reply.error());

  // Too long for the device: ask for each half on its own.
  debugf("split read-property-multiple of {} objects", specs.size());
  std::vector<ReadAccessSpec> second;
  if (specs.size() > 1) {
    // Whole objects are divided first: of 5, the first 2 stay in `specs` and the last 3 move to
    // `second`. The copy has to come before the resize that drops them.
    second.assign(specs.begin() + static_cast<ptrdiff_t>(specs.size() / 2), specs.end());
    specs.resize(specs.size() / 2);
  } else {
    auto& props = specs[0].properties;
    // A single object is divided by its properties: of 7, 3 stay and 4 go into a second entry for
    // the same object.
    second.push_back({specs[0].object,
                      std::vector<PropertyRef>(
                          props.begin() + static_cast<ptrdiff_t>(props.size() / 2), props.end())});
    props.resize(props.size() / 2);
  }
  // Has to be worked out here, since both vectors are moved from in the calls below.
  const bool sameObject =
      specs.size() == 1 && second.size() == 1 && specs[0].object == second[0].object;
  // A failure of either half fails the whole call, even if the other half was answered.
  std::vector<ReadAccessResult> results = TRY(readMultiple(ctx, std::move(specs)));
  std::vector<ReadAccessResult> rest = TRY(readMultiple(ctx, std::move(second)));
  if (sameObject) {
    // Joins the halves of one object's properties into a single result again, so the caller sees
    // the shape it asked for.
    auto& props = results[0].properties;
    props.insert(props.end(), rest[0].properties.begin(), rest[0].properties.end());
  } else {
    results.insert(results.end(), rest.begin(), rest.end());
  }
  return results;
}

// `next` advances only after a whole answer has been taken in. On a refusal, `listed` and
// `skipped` therefore cover exactly the indexes below `next`, and walk can resume there without
// gaps or repeats.
Result<bool> Client::listByRPM(const Context& ctx, uint64_t count, std::vector<ObjectID>& listed,
                               uint64_t& next, std::vector<std::string>& skipped) {
  const ObjectID device{objectTypeDevice, cfg.device};
  while (next <= count) {
    TRY(ctx.err());
    ReadAccessSpec spec{device, {}};
    while (next + spec.properties.size() <= count) {
      spec.properties.push_back(
          {propObjectList, static_cast<int64_t>(next + spec.properties.size())});
      // The element is added first and taken back if the estimated answer outgrows the limit. The
      // first one always stays, so each request makes progress even under a very small limit.
      if (spec.properties.size() > 1 && ackHeaderSize + ackSizeOf(spec) > ackLimit()) {
        spec.properties.pop_back();
        break;
      }
    }
    auto results = readMultiple(ctx, {spec});
    if (!results) return refused(results.error());
    for (const PropertyResult& r : (*results)[0].properties) {
      const auto index = static_cast<uint64_t>(r.ref.arrayIndex);
      if (r.error) {
        // An element with an error still counts as read: it gets its note here and is not asked
        // for again.
        skipped.push_back(fmt::format("object-list[{}]: {}", index, errorText(r)));
      } else if (auto id = elementID(index, r.values, skipped)) {
        listed.push_back(*id);
      }
    }
    next += spec.properties.size();
  }
  return true;
}

// Returns how many of `ids` are done, counted from the front; each of these has its entry in
// `res.Objects`. A refusal stops the batches, and walk describes the rest singly.
Result<size_t> Client::describeByRPM(const Context& ctx, std::span<const ObjectID> ids,
                                     DiscoverResult& res) {
  size_t done = 0;
  while (done < ids.size()) {
    TRY(ctx.err());
    std::vector<ReadAccessSpec> batch;
    size_t size = ackHeaderSize;
    for (size_t k = done; k < ids.size(); k++) {
      ReadAccessSpec spec{ids[k], {}};
      for (uint32_t p : describedProperties(ids[k].Type)) spec.properties.push_back({p, -1});
      // An object too large for the limit still goes out, alone in its batch; readMultiple can
      // split it if the device aborts.
      if (!batch.empty() && size + ackSizeOf(spec) > ackLimit()) break;
      size += ackSizeOf(spec);
      batch.push_back(std::move(spec));
    }
    // Passes a copy, because `batch` is still needed for its size once the answer is in.
    auto results = readMultiple(ctx, batch);
    if (!results) {
      TRY(refused(results.error()));
      // Nothing of the refused batch has reached `res` yet, so describing its objects again adds
      // no duplicates.
      return done;
    }
    for (const ReadAccessResult& r : *results) {
      Object obj{.Type = shortCodeOrType(r.object.Type),
                 .Instance = r.object.Instance,
                 .TypeNumber = r.object.Type};
      for (const PropertyResult& p : r.properties) {
        if (p.ref.property == propObjectName) {
          // Turns the device's error and a value of the wrong shape into one kind of failure, so
          // both end in the same note.
          auto name = p.error ? Result<std::string>(fail(p.error->toError())) : textOf(p.values);
          if (name) {
            obj.Name = std::move(*name);
          } else {
            res.Skipped.push_back(fmt::format("{} object-name: {}", obj.Ref(), name.error()));
          }
        } else if (p.ref.property == propPresentValue) {
          if (p.error) {
            res.Skipped.push_back(fmt::format("{} present-value: {}", obj.Ref(), errorText(p)));
          } else if (!p.values.empty()) {
            obj.Value = toDecoded(p.values, {r.object.Type, propPresentValue});
          }
        } else if (p.ref.property == propUnits && !p.error) {
          // As in describe, refused units leave the field empty without a note.
          obj.Units = unitsOf(p.values);
        }
      }
      res.Objects.push_back(std::move(obj));
    }
    done += batch.size();
  }
  return done;
}

}  // namespace korvane::bacnet
