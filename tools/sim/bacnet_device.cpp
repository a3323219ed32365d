#include "sim/bacnet_device.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "base/numbers.hpp"
#include "platform/files.hpp"

namespace korvane::sim::bacnet {

namespace {

constexpr uint32_t propDescription = 28;
constexpr uint32_t propModelName = 70;
constexpr uint32_t propObjectIdentifier = 75;
constexpr uint32_t propObjectList = 76;
constexpr uint32_t propObjectName = 77;
constexpr uint32_t propObjectType = 79;
constexpr uint32_t propPresentValue = 85;
constexpr uint32_t propUnits = 117;
constexpr uint32_t propVendorName = 121;
constexpr uint32_t propEventState = 36;
constexpr uint32_t propOutOfService = 81;
constexpr uint32_t propPriorityArray = 87;
constexpr uint32_t propRelinquishDefault = 104;
constexpr uint32_t propStatusFlags = 111;
constexpr uint32_t propMaxAPDULength = 62;
constexpr uint32_t propProtocolServicesSupported = 97;
constexpr uint32_t propSegmentationSupported = 107;
constexpr uint32_t segmentationNone = 3;
// Bits of protocol-services-supported: readProperty 12, readPropertyMultiple 14.
constexpr size_t serviceBits = 41;

constexpr uint32_t classObject = 1, classProperty = 2;
constexpr uint32_t codeInvalidDataType = 9, codeUnknownObject = 31, codeUnknownProperty = 32,
                   codeValueOutOfRange = 37, codeWriteAccessDenied = 40, codeInvalidArrayIndex = 42,
                   codeOptionalFunctionalityNotSupported = 45, codeNotAnArray = 50;
// A command without a priority takes the lowest.
constexpr uint32_t defaultPriority = 16;

// The position is the object type number: ai is 0, av is 2, bv is 5. parseObjectType and
// objectText both rely on it, so the order must stay.
constexpr std::array<std::string_view, 6> shortCodes = {"ai", "ao", "av", "bi", "bo", "bv"};
constexpr std::pair<std::string_view, uint16_t> multistateCodes[] = {
    {"msi", 13}, {"mso", 14}, {"msv", 19}};
// A read of device 4194303 is a read of the device that receives it.
constexpr uint32_t wildcardDevice = 4194303;

Bytes encoded(const PropValue& v) {
  Bytes out;
  appendValue(out, v);
  return out;
}

// A scalar property: any array index is an error.
ReadResult scalar(const PropValue& v, std::optional<uint32_t> index) {
  if (index) return ReadError{classProperty, codeNotAnArray};
  return encoded(v);
}

// Splits a line into words; a double-quoted part may hold blanks (key="a b").
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::string word;
  // any records that a word has begun, even an empty one, so "" still counts as a word. The quotes
  // themselves are dropped: name="AHU 1" becomes the single word name=AHU 1.
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (any) out.push_back(std::exchange(word, {}));
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

std::optional<Bytes> parseHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto b = parseUint(text.substr(i, 2), 16, 8);
    if (!b) return std::nullopt;
    out.push_back(static_cast<uint8_t>(*b));
  }
  return out;
}

std::optional<ObjectIdentifier> parseObject(std::string_view text) {
  const size_t digits = text.find_first_of("0123456789");
  const size_t colon = text.find(':');
  // "type19:4" names type 19, instance 4; "av53" type av, instance 53.
  const size_t split = colon != std::string_view::npos ? colon : digits;
  if (split == std::string_view::npos) return std::nullopt;
  const auto type = parseObjectType(text.substr(0, split));
  // The comparison adds 1 to step over a colon and 0 when the split is at a digit. Instances have
  // 22 bits, so 4194303 is the highest accepted.
  const auto instance = parseUint(text.substr(split + (colon != std::string_view::npos)), 10, 22);
  if (!type || !instance) return std::nullopt;
  return ObjectIdentifier{*type, static_cast<uint32_t>(*instance)};
}

std::optional<PropValue> parseValue(std::string_view text) {
  const size_t colon = text.find(':');
  // Without a colon the kind is the whole text and v is empty, which lets a bare null through.
  // Splitting at the first colon leaves later ones in the value, as in object:type19:4.
  const std::string_view kind = text.substr(0, colon);
  const std::string_view v = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  if (kind == "null") return PropValue{};
  if (kind == "bool" && (v == "true" || v == "false")) return PropValue{v == "true"};
  if (kind == "unsigned") {
    if (auto n = parseUint(v, 10, 64)) return PropValue{*n};
  } else if (kind == "enum") {
    if (auto n = parseUint(v, 10, 32)) return PropValue{Enumerated{static_cast<uint32_t>(*n)}};
  } else if (kind == "signed") {
    if (auto n = parseInt(v, 10, 64)) return PropValue{*n};
  } else if (kind == "real") {
    if (auto f = parseFloat(v, 32)) return PropValue{static_cast<float>(*f)};
  } else if (kind == "double") {
    if (auto f = parseFloat(v, 64)) return PropValue{*f};
  } else if (kind == "string") {
    return PropValue{std::string(v)};
  } else if (kind == "object") {
    if (auto id = parseObject(v)) return PropValue{*id};
  } else if (kind == "octets") {
    if (auto b = parseHex(v)) return PropValue{OctetString{*b}};
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint16_t> parseObjectType(std::string_view text) {
  for (size_t i = 0; i < shortCodes.size(); i++) {
    if (text == shortCodes[i]) return static_cast<uint16_t>(i);
  }
  if (text == "dev" || text == "device") return typeDevice;
  for (const auto& [code, type] : multistateCodes) {
    if (text == code) return type;
  }
  if (text.starts_with("type")) text.remove_prefix(4);
  auto n = parseUint(text, 10, 10);
  if (!n) return std::nullopt;
  return static_cast<uint16_t>(*n);
}

std::optional<uint32_t> parseProperty(std::string_view text) {
  static constexpr std::pair<std::string_view, uint32_t> names[] = {
      {"pv", propPresentValue},
      {"present-value", propPresentValue},
      {"name", propObjectName},
      {"object-name", propObjectName},
      {"units", propUnits},
      {"description", propDescription},
      {"object-list", propObjectList},
      {"vendor-name", propVendorName},
      {"model-name", propModelName}};
  for (const auto& [name, number] : names) {
    if (text == name) return number;
  }
  auto n = parseUint(text, 10, 32);
  if (!n) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::string objectText(ObjectIdentifier id) {
  if (id.type < shortCodes.size())
    return std::string(shortCodes[id.type]) + std::to_string(id.instance);
  if (id.type == typeDevice) return "dev" + std::to_string(id.instance);
  return "type" + std::to_string(id.type) + ":" + std::to_string(id.instance);
}

ReadResult Device::read(ObjectIdentifier id, uint32_t property,
                        std::optional<uint32_t> index) const {
  if (id.type == typeDevice && (id.instance == instance || id.instance == wildcardDevice)) {
    return readDevice(property, index);
  }
  for (const SimObject& o : objects) {
    if (o.id.type != id.type || o.id.instance != id.instance) continue;
    switch (property) {
      case propObjectIdentifier:
        return scalar(o.id, index);
      case propObjectType:
        return scalar(Enumerated{o.id.type}, index);
      case propObjectName:
        return scalar(o.name, index);
      case propPresentValue:
        if (auto pv = o.effectiveValue()) return scalar(*pv, index);
        break;
      case propStatusFlags:
        return scalar(o.statusFlags(), index);
      case propEventState:
        return scalar(Enumerated{0}, index);
      case propOutOfService:
        return scalar(o.outOfService, index);
      case propRelinquishDefault:
        if (o.commandable() && o.presentValue) return scalar(*o.presentValue, index);
        break;
      case propPriorityArray: {
        if (!o.commandable()) break;
        const auto slot = [](const std::optional<PropValue>& v) { return v.value_or(PropValue{}); };
        if (index && *index == 0) return encoded(uint64_t{o.priorities.size()});
        if (index && *index > o.priorities.size()) {
          return ReadError{classProperty, codeInvalidArrayIndex};
        }
        if (index) return encoded(slot(o.priorities[*index - 1]));
        Bytes all;
        for (const auto& p : o.priorities) appendValue(all, slot(p));
        return all;
      }
      case propUnits:
        if (o.units) return scalar(Enumerated{*o.units}, index);
        break;
      case propDescription:
        if (o.description) return scalar(*o.description, index);
        break;
    }
    return ReadError{classProperty, codeUnknownProperty};
  }
  return ReadError{classObject, codeUnknownObject};
}

bool SimObject::commandable() const {
  switch (id.type) {
    case 1:   // analog output
    case 2:   // analog value
    case 4:   // binary output
    case 5:   // binary value
    case 14:  // multi-state output
    case 19:  // multi-state value
      return true;
    default:
      return false;
  }
}

std::optional<PropValue> SimObject::effectiveValue() const {
  if (commandable()) {
    for (const auto& p : priorities) {
      if (p) return p;
    }
  }
  return presentValue;
}

BitString SimObject::statusFlags() const {
  return BitString{{0x04, static_cast<uint8_t>(outOfService ? 0x10 : 0)}};
}

const SimObject* Device::find(ObjectIdentifier id) const {
  for (const SimObject& o : objects) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

SimObject* Device::find(ObjectIdentifier id) {
  return const_cast<SimObject*>(std::as_const(*this).find(id));
}

std::optional<ReadError> Device::subscribable(ObjectIdentifier id) const {
  const SimObject* o = find(id);
  const bool self =
      id.type == typeDevice && (id.instance == instance || id.instance == wildcardDevice);
  if (o == nullptr && !self) return ReadError{classObject, codeUnknownObject};
  if (!covValues(id)) return ReadError{classObject, codeOptionalFunctionalityNotSupported};
  return std::nullopt;
}

std::optional<COVValues> Device::covValues(ObjectIdentifier id) const {
  const SimObject* o = find(id);
  // Analog, binary and multi-state inputs, outputs and values.
  constexpr uint16_t withPresentValue[] = {0, 1, 2, 3, 4, 5, 13, 14, 19};
  if (o == nullptr || std::find(std::begin(withPresentValue), std::end(withPresentValue),
                                id.type) == std::end(withPresentValue)) {
    return std::nullopt;
  }
  auto pv = o->effectiveValue();
  if (!pv) return std::nullopt;
  return COVValues{std::move(*pv), o->statusFlags()};
}

std::vector<ObjectIdentifier> Device::drift(float step) {
  std::vector<ObjectIdentifier> changed;
  for (SimObject& o : objects) {
    float* value = o.presentValue ? std::get_if<float>(&*o.presentValue) : nullptr;
    if (o.id.type > 2 || value == nullptr) continue;  // ai, ao, av
    const auto before = o.effectiveValue();
    *value += step;
    if (o.effectiveValue() != before) changed.push_back(o.id);
  }
  return changed;
}

namespace {

// Whether `v` has the datatype the present value of `type` takes: REAL for
// analog objects, an Enumerated 0 or 1 for binary ones, an Unsigned from 1
// for multi-state ones; the error when not.
std::optional<ReadError> checkPresentValue(uint16_t type, const PropValue& v) {
  const ReadError wrongType{classProperty, codeInvalidDataType};
  const ReadError outOfRange{classProperty, codeValueOutOfRange};
  if (type <= 2) {
    if (!std::holds_alternative<float>(v)) return wrongType;
  } else if (type <= 5) {
    const Enumerated* e = std::get_if<Enumerated>(&v);
    if (e == nullptr) return wrongType;
    if (e->value > 1) return outOfRange;
  } else {
    const uint64_t* u = std::get_if<uint64_t>(&v);
    if (u == nullptr) return wrongType;
    if (*u == 0) return outOfRange;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ReadError> Device::write(ObjectIdentifier id, uint32_t property,
                                       std::optional<uint32_t> index,
                                       const std::vector<PropValue>& values,
                                       std::optional<uint32_t> priority) {
  SimObject* o = find(id);
  if (o == nullptr) return ReadError{classObject, codeUnknownObject};
  const ReadError denied{classProperty, codeWriteAccessDenied};
  const ReadError wrongType{classProperty, codeInvalidDataType};
  if (values.size() != 1) return wrongType;
  const PropValue& v = values[0];
  const bool isNull = std::holds_alternative<std::monostate>(v);
  if (index && property != propPriorityArray) return ReadError{classProperty, codeNotAnArray};
  switch (property) {
    case propObjectName:
    case propDescription:
      if (!std::holds_alternative<std::string>(v)) return wrongType;
      (property == propObjectName ? o->name : o->description.emplace()) = std::get<std::string>(v);
      return std::nullopt;
    case propOutOfService:
      if (!std::holds_alternative<bool>(v)) return wrongType;
      o->outOfService = std::get<bool>(v);
      return std::nullopt;
    case propRelinquishDefault:
      if (!o->commandable()) return denied;
      if (auto err = checkPresentValue(id.type, v)) return err;
      o->presentValue = v;
      return std::nullopt;
    case propPresentValue: {
      if (!o->commandable()) {
        // An input takes a value only while it is out of service.
        if (!o->outOfService) return denied;
        if (auto err = checkPresentValue(id.type, v)) return err;
        o->presentValue = v;
        return std::nullopt;
      }
      const uint32_t p = priority.value_or(defaultPriority);
      if (p < 1 || p > o->priorities.size()) return ReadError{classProperty, codeValueOutOfRange};
      if (!isNull) {
        if (auto err = checkPresentValue(id.type, v)) return err;
      }
      o->priorities[p - 1] = isNull ? std::nullopt : std::optional<PropValue>(v);
      return std::nullopt;
    }
    default:
      return denied;
  }
}

ReadResult Device::readDevice(uint32_t property, std::optional<uint32_t> index) const {
  switch (property) {
    case propObjectIdentifier:
      // Gives the real instance even when the request used the wildcard, so the asker learns it.
      return scalar(ObjectIdentifier{typeDevice, instance}, index);
    case propObjectType:
      return scalar(Enumerated{typeDevice}, index);
    case propObjectName:
      return scalar(name, index);
    case propVendorName:
      return scalar(vendor, index);
    case propModelName:
      return scalar(model, index);
    case propMaxAPDULength:
      return scalar(uint64_t{maxAPDU}, index);
    case propSegmentationSupported:
      return scalar(Enumerated{segmentationNone}, index);
    case propProtocolServicesSupported: {
      // The first byte holds the number of unused bits at the end, the rest the bits themselves:
      // 41 bits need (41 + 7) / 8 = 6 bytes, 7 with the leading one.
      Bytes bits((serviceBits + 7) / 8 + 1);
      // 7 * 8 - 8 - 41 leaves 7 unused bits.
      bits[0] = static_cast<uint8_t>(bits.size() * 8 - 8 - serviceBits);
      const auto set = [&](size_t bit) {
        // Bit 0 is the highest bit of its byte. Bit 12 lands in bits[2] as 0x08 and bit 14 in the
        // same byte as 0x02.
        bits[1 + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
      };
      set(12);
      if (readPropertyMultiple) set(14);
      return scalar(BitString{bits}, index);
    }
    case propObjectList: {
      const ObjectIdentifier self{typeDevice, instance};
      const size_t count = objects.size() + 1;
      if (index && *index == 0) return encoded(uint64_t{count});
      if (index && *index > count) return ReadError{classProperty, codeInvalidArrayIndex};
      // Index 1 is the device, so index 2 is objects[0]. With three objects the count is 4: index
      // 4 reads objects[2] and 5 was refused above. Zero and one never reach the subtraction, so
      // it cannot wrap.
      if (index) return encoded(*index == 1 ? self : objects[*index - 2].id);
      Bytes all = encoded(self);
      for (const SimObject& o : objects) appendValue(all, o.id);
      return all;
    }
  }
  return ReadError{classProperty, codeUnknownProperty};
}

void Device::addGenerated(uint32_t count) {
  for (uint32_t i = 1; i <= count; i++) {
    // Type 2 is av. Objects are appended, so after a load the generated ones follow those of the
    // file.
    objects.push_back({.id = {2, i},
                       .name = "Object " + std::to_string(i),
                       .presentValue = static_cast<float>(i) + 0.5f,
                       .units = 62});
  }
}

std::string Device::load(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) return text.error().message();
  // rest and the lines cut from it are views into text, which must stay alive for the whole loop.
  std::string_view rest = *text;
  for (int line = 1; !rest.empty(); line++) {
    const size_t nl = rest.find('\n');
    const std::string_view l = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // The first bad line ends the load with a message such as "sim.conf:3: bad setting foo";
    // objects from earlier lines stay.
    if (auto err = loadLine(l.substr(0, l.find('#'))); !err.empty()) {
      return path + ":" + std::to_string(line) + ": " + err;
    }
  }
  return "";
}

std::string Device::loadLine(std::string_view line) {
  const std::vector<std::string> w = words(line);
  if (w.empty()) return "";
  const auto type = parseObjectType(w[0]);
  const auto inst = parseUint(w.size() >= 2 ? w[1] : "", 10, 22);
  if (!type || !inst) return "expected \"TYPE INSTANCE key=value...\"";
  const bool isDevice = *type == typeDevice;
  SimObject obj{.id = {*type, static_cast<uint32_t>(*inst)}};
  if (isDevice) instance = obj.id.instance;
  for (size_t i = 2; i < w.size(); i++) {
    // The first = separates, so a value may contain more of them. A word without one is a key with
    // an empty value.
    const size_t eq = w[i].find('=');
    const std::string key = w[i].substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
    if (key == "name") {
      (isDevice ? name : obj.name) = value;
    } else if (isDevice && key == "vendor") {
      vendor = value;
    } else if (isDevice && key == "model") {
      model = value;
    } else if (isDevice && key == "vendor-id" && parseUint(value, 10, 16)) {
      vendorID = static_cast<uint16_t>(*parseUint(value, 10, 16));
    } else if (!isDevice && key == "pv" && parseValue(value)) {
      obj.presentValue = parseValue(value);
    } else if (!isDevice && key == "units" && parseUint(value, 10, 32)) {
      obj.units = static_cast<uint32_t>(*parseUint(value, 10, 32));
    } else if (!isDevice && key == "description") {
      obj.description = value;
    } else {
      // Reached by an unknown key, by a key of the other kind, such as units on a device line, and
      // by a value that does not parse, since the conditions above include the parse.
      return "bad setting " + w[i];
    }
  }
  // Added last, so a line with a bad setting adds no object. Device settings, by contrast, take
  // effect as they are read.
  if (!isDevice) objects.push_back(std::move(obj));
  return "";
}

}  // namespace korvane::sim::bacnet
