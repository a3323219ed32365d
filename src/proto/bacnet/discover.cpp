// Object discovery: the device's object list, element by element, with
// each object's name, present value and units. Failures of single objects
// become notes; only a failed start or the context's end stops the walk.

#include "proto/bacnet/discover.hpp"

#include "proto/bacnet/client.hpp"
#include "proto/bacnet/debug.hpp"
#include "proto/bacnet/decoded.hpp"
#include "proto/bacnet/tables.hpp"

namespace korvane::bacnet {

namespace {

constexpr uint32_t propModelName = 70;
constexpr uint32_t propVendorName = 121;

// Types 0-5 (analog and binary inputs, outputs and values) have a present
// value; types 0-2 (the analog ones) also have units.
bool hasPresentValue(uint16_t type) {
  return type <= 5;
}
bool hasUnits(uint16_t type) {
  return type <= 2;
}

}  // namespace

std::string Object::Addr() const {
  return "bacnet/" + Type + std::to_string(Instance);
}

json::Value Object::toJSON() const {
  json::Object obj;
  json::add(obj, "type", Type);
  json::add(obj, "instance", Instance);
  if (!Name.empty()) json::add(obj, "name", Name);
  if (!std::holds_alternative<std::monostate>(Value)) {
    json::add(obj, "value", proto::decodedToJSON(Value));
  }
  if (!Units.empty()) json::add(obj, "units", Units);
  return obj;
}

json::Value DiscoverResult::toJSON() const {
  json::Object obj;
  json::add(obj, "device", Device.toJSON());
  if (!Vendor.empty()) json::add(obj, "vendor", Vendor);
  if (!Model.empty()) json::add(obj, "model", Model);
  if (Objects.empty()) {
    json::add(obj, "objects", nullptr);
  } else {
    json::Array objects;
    for (const Object& o : Objects) objects.push_back(o.toJSON());
    json::add(obj, "objects", std::move(objects));
  }
  if (!Skipped.empty()) {
    json::add(obj, "skipped", json::Array(Skipped.begin(), Skipped.end()));
  }
  return obj;
}

Result<std::string> Client::readString(const Context& ctx, uint16_t objectType, uint32_t instance,
                                       uint32_t property) {
  const readPropertyAck ack = TRY(readProperty(ctx, objectType, instance, property, -1));
  if (ack.values.size() != 1) return fail(errorf("unexpected {} values", ack.values.size()));
  const std::string* text = std::get_if<std::string>(&ack.values[0]);
  if (text == nullptr) {
    return fail(errorf("not a character string (got {})", typeName(ack.values[0])));
  }
  return *text;
}

std::pair<DiscoverResult, std::optional<Error>> Client::Discover(const Context& ctx) {
  DiscoverResult res;
  res.Device = ObjectID{objectTypeDevice, cfg.device};
  if (!tx) return {res, errorf("client not open")};
  const uint32_t dev = cfg.device;
  res.Vendor = readString(ctx, objectTypeDevice, dev, propVendorName).value_or("");
  res.Model = readString(ctx, objectTypeDevice, dev, propModelName).value_or("");

  auto countAck = readProperty(ctx, objectTypeDevice, dev, propObjectList, 0);
  if (!countAck) return {res, wrapf(countAck.error(), "read object-list count")};
  if (countAck->values.size() != 1) {
    return {res, errorf("object-list count: unexpected {} values", countAck->values.size())};
  }
  const uint64_t* count = std::get_if<uint64_t>(&countAck->values[0]);
  if (count == nullptr) {
    return {res,
            errorf("object-list count: not an unsigned (got {})", typeName(countAck->values[0]))};
  }
  debugf("discover device={} objects={}", dev, *count);

  for (uint64_t i = 1; i <= *count; i++) {
    if (auto live = ctx.err(); !live) return {res, live.error()};
    auto element =
        readProperty(ctx, objectTypeDevice, dev, propObjectList, static_cast<int64_t>(i));
    if (!element) {
      res.Skipped.push_back(fmt::format("object-list[{}]: {}", i, element.error()));
      continue;
    }
    if (element->values.size() != 1) {
      res.Skipped.push_back(fmt::format("object-list[{}]: unexpected shape", i));
      continue;
    }
    const ObjectID* id = std::get_if<ObjectID>(&element->values[0]);
    if (id == nullptr) {
      res.Skipped.push_back(fmt::format("object-list[{}]: not an object id", i));
      continue;
    }

    Object obj{.Type = shortCodeOrType(id->Type), .Instance = id->Instance};
    const std::string label = obj.Type + std::to_string(obj.Instance);
    if (auto name = readString(ctx, id->Type, id->Instance, propObjectName)) {
      obj.Name = std::move(*name);
    } else {
      res.Skipped.push_back(fmt::format("{} object-name: {}", label, name.error()));
    }
    if (hasPresentValue(id->Type)) {
      auto pv = readProperty(ctx, id->Type, id->Instance, propPresentValue, -1);
      if (!pv) {
        res.Skipped.push_back(fmt::format("{} present-value: {}", label, pv.error()));
      } else if (pv->values.size() == 1) {
        obj.Value = toDecoded(pv->values[0]);
      }
    }
    if (hasUnits(id->Type)) {
      auto units = readProperty(ctx, id->Type, id->Instance, propUnits, -1);
      if (units && units->values.size() == 1 &&
          std::holds_alternative<uint64_t>(units->values[0])) {
        obj.Units = unitName(asUint32(units->values[0]));
      }
    }
    res.Objects.push_back(std::move(obj));
  }
  return {res, std::nullopt};
}

}  // namespace korvane::bacnet
