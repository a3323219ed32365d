// Object discovery: the device's object list, element by element, with
// each object's name, present value and units. Failures of single objects
// become notes; only a failed start or the context's end stops the walk.

#include "proto/bacnet/discover.hpp"

#include "proto/bacnet/client.hpp"
#include "proto/bacnet/debug.hpp"
#include "proto/bacnet/decoded.hpp"
#include "proto/bacnet/discover_parts.hpp"
#include "proto/bacnet/tables.hpp"
#include "proto/objectref.hpp"

namespace korvane::bacnet {

namespace {

// Analog, binary and multistate inputs, outputs and values have a present
// value; the analog ones also have units.
bool hasPresentValue(uint16_t type) {
  // By number: 0 to 2 are the analog types, 3 to 5 the binary ones, and 13, 14 and 19 the
  // multistate input, output and value.
  return type <= 5 || type == 13 || type == 14 || type == 19;
}
bool hasUnits(uint16_t type) {
  return type <= 2;
}

}  // namespace

// A nullopt comes with exactly one note, so callers just go on to the next index and add no note
// of their own.
std::optional<ObjectID> elementID(uint64_t index, std::span<const AppValue> values,
                                  std::vector<std::string>& skipped) {
  if (values.size() != 1) {
    skipped.push_back(fmt::format("object-list[{}]: unexpected shape", index));
    return std::nullopt;
  }
  const ObjectID* id = std::get_if<ObjectID>(&values[0]);
  if (id == nullptr) {
    skipped.push_back(fmt::format("object-list[{}]: not an object id", index));
    return std::nullopt;
  }
  return *id;
}

std::string unitsOf(std::span<const AppValue> values) {
  // The standard makes units an Enumerated; some devices send an Unsigned.
  if (values.size() != 1 || (!std::holds_alternative<Enumerated>(values[0]) &&
                             !std::holds_alternative<uint64_t>(values[0]))) {
    // An empty name makes the JSON leave units out; no note is written, so units of another shape
    // do not make the result partial.
    return "";
  }
  return unitName(asUint32(values[0]));
}

// Type 0 gives name, present value and units, type 3 name and present value, type 8 the name
// alone. The size estimate and the request of describeByRPM are built from this list, and it
// matches the reads describe makes.
std::vector<uint32_t> describedProperties(uint16_t type) {
  std::vector<uint32_t> props{propObjectName};
  if (hasPresentValue(type)) props.push_back(propPresentValue);
  if (hasUnits(type)) props.push_back(propUnits);
  return props;
}

std::string Object::Ref() const {
  return objectText(TypeNumber, Instance);
}

std::string Object::Addr() const {
  return "bacnet/" + Ref();
}

void Object::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.member("type", Type);
  w.member("instance", Instance);
  if (!Name.empty()) w.member("name", Name);
  // Only a value never read is left out. A Null the device did send is a NullObject, not
  // monostate, so it is still written, as null.
  if (!std::holds_alternative<std::monostate>(Value)) {
    w.key("value");
    proto::writeDecoded(w, Value);
  }
  if (!Units.empty()) w.member("units", Units);
  w.endObject();
}

void DiscoverResult::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.member("device", Device);
  if (!Vendor.empty()) w.member("vendor", Vendor);
  if (!Model.empty()) w.member("model", Model);
  w.key("objects");
  // The key is written even when nothing was found, with null in place of an empty array.
  if (Objects.empty()) {
    w.value(nullptr);
  } else {
    w.beginArray();
    for (const Object& o : Objects) w.value(o);
    w.endArray();
  }
  if (!Skipped.empty()) {
    w.key("skipped");
    w.beginArray();
    for (const std::string& note : Skipped) w.value(note);
    w.endArray();
  }
  w.endObject();
}

Result<std::string> textOf(std::span<const AppValue> values) {
  if (values.size() != 1) return fail(errorf("unexpected {} values", values.size()));
  const std::string* text = std::get_if<std::string>(&values[0]);
  if (text == nullptr) return fail(errorf("not a character string (got {})", typeName(values[0])));
  return *text;
}

Result<std::string> Client::readString(const Context& ctx, uint16_t objectType, uint32_t instance,
                                       uint32_t property) {
  // Index -1 asks for the property as a whole; listElement passes a real index instead.
  const ReadPropertyAck ack = TRY(readProperty(ctx, objectType, instance, property, -1));
  return textOf(ack.values);
}

// Callers wrap this in TRY: a refusal falls through to their next step with the note added, while
// a lost device unwinds through them to Discover.
Result<> noteRefusal(std::vector<std::string>& skipped, const Error& err, const std::string& what) {
  if (lostDevice(err)) return fail(wrapf(err, "{}", what));
  skipped.push_back(fmt::format("{}: {}", what, err));
  return {};
}

// Three outcomes: an identifier, nullopt with a note for an element to pass over, or a failure
// that ends the walk.
Result<std::optional<ObjectID>> Client::listElement(const Context& ctx, uint64_t index,
                                                    std::vector<std::string>& skipped) {
  auto element =
      readProperty(ctx, objectTypeDevice, cfg.device, propObjectList, static_cast<int64_t>(index));
  if (!element) {
    TRY(noteRefusal(skipped, element.error(), fmt::format("object-list[{}]", index)));
    return std::nullopt;
  }
  return elementID(index, element->values, skipped);
}

// Each property is read on its own, so a refused one leaves its field empty and the others are
// still tried. The object is returned even if none could be read; only a lost device gives a
// failure.
Result<Object> Client::describe(const Context& ctx, ObjectID id,
                                std::vector<std::string>& skipped) {
  Object obj{.Type = shortCodeOrType(id.Type), .Instance = id.Instance, .TypeNumber = id.Type};
  const std::string label = obj.Ref();
  if (auto ack = readProperty(ctx, id.Type, id.Instance, propObjectName, -1); !ack) {
    TRY(noteRefusal(skipped, ack.error(), label + " object-name"));
  } else if (auto name = textOf(ack->values); !name) {
    // The read itself succeeded, but the value is not exactly one character string. The device
    // still answers, so this is a note and never ends the walk.
    skipped.push_back(fmt::format("{} object-name: {}", label, name.error()));
  } else {
    obj.Name = std::move(*name);
  }
  if (hasPresentValue(id.Type)) {
    auto pv = readProperty(ctx, id.Type, id.Instance, propPresentValue, -1);
    if (!pv) {
      // An acknowledgement with no values leaves Value unset and adds no note.
      TRY(noteRefusal(skipped, pv.error(), label + " present-value"));
    } else if (!pv->values.empty()) {
      obj.Value = toDecoded(pv->values, {id.Type, propPresentValue});
    }
  }
  if (hasUnits(id.Type)) {
    auto units = readProperty(ctx, id.Type, id.Instance, propUnits, -1);
    if (units) {
      obj.Units = unitsOf(units->values);
    } else if (lostDevice(units.error())) {
      // Units are the one property whose refusal goes without a note; only the loss of the device
      // is passed on.
      return fail(wrapf(units.error(), "{} units", label));
    }
  }
  return obj;
}

// Vendor and model are extras: a refusal or a value that is not a string gives an empty text, with
// no note, and the walk goes on.
Result<std::string> Client::deviceString(const Context& ctx, uint32_t property) {
  auto text = readString(ctx, objectTypeDevice, cfg.device, property);
  if (!text && lostDevice(text.error())) {
    return fail(wrapf(text.error(), "read {}", objectText(objectTypeDevice, cfg.device)));
  }
  return text.value_or("");
}

// Result and error are returned side by side because walk fills `res` as it goes: when it fails
// midway, the objects and notes gathered so far still reach the caller.
std::pair<DiscoverResult, std::optional<Error>> Client::Discover(const Context& ctx) {
  DiscoverResult res;
  res.Device = ObjectID{objectTypeDevice, cfg.device};
  if (!tx) return {res, errorf("client not open")};
  auto err = walk(ctx, res);
  if (!err) return {std::move(res), err.error()};
  return {std::move(res), std::nullopt};
}

Result<> Client::walk(const Context& ctx, DiscoverResult& res) {
  const uint32_t dev = cfg.device;
  res.Vendor = TRY(deviceString(ctx, propVendorName));
  res.Model = TRY(deviceString(ctx, propModelName));

  // Element 0 of a BACnet array holds its length; the objects themselves are elements 1 to count.
  auto countAck = readProperty(ctx, objectTypeDevice, dev, propObjectList, 0);
  if (!countAck) return fail(wrapf(countAck.error(), "read object-list count"));
  if (countAck->values.size() != 1) {
    return fail(errorf("object-list count: unexpected {} values", countAck->values.size()));
  }
  const uint64_t* count = std::get_if<uint64_t>(&countAck->values[0]);
  if (count == nullptr) {
    return fail(
        errorf("object-list count: not an unsigned (got {})", typeName(countAck->values[0])));
  }
  debugf("discover device={} objects={}", dev, *count);

  // With ReadPropertyMultiple the list and then the objects go in a few
  // requests; whatever it leaves undone, because the device refused it,
  // is read one property per request.
  uint64_t next = 1;
  if (TRY(supportsReadPropertyMultiple(ctx))) {
    std::vector<ObjectID> listed;
    // Moves `next` to the first index it has not read. With 100 elements and a refusal after 40,
    // `next` is 41: the objects from the first 40 are described below, and the last loop reads 41
    // to 100.
    const bool listedAll = TRY(listByRPM(ctx, *count, listed, next, res.Skipped));
    // A refused list request means the objects are not tried with ReadPropertyMultiple either:
    // starting from 0, each is described by single reads.
    size_t described = listedAll ? TRY(describeByRPM(ctx, listed, res)) : 0;
    // Must run before the loop over the remaining indexes, so that Objects stays in object-list
    // order.
    for (; described < listed.size(); described++) {
      TRY(ctx.err());
      res.Objects.push_back(TRY(describe(ctx, listed[described], res.Skipped)));
    }
  }
  // After a complete list `next` is count + 1 and this loop does nothing; without
  // ReadPropertyMultiple it is still 1 and the loop reads the whole list.
  for (uint64_t i = next; i <= *count; i++) {
    TRY(ctx.err());
    if (auto id = TRY(listElement(ctx, i, res.Skipped))) {
      res.Objects.push_back(TRY(describe(ctx, *id, res.Skipped)));
    }
  }
  return {};
}

}  // namespace korvane::bacnet
