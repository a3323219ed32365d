/*
 * Announces the configured values as Home Assistant sensors, through retained config messages, and
 * removes those no longer configured. Configure builds a catalogue of devices and sensors, tied by
 * index, and swaps it in under mu_. Nothing is sent before Start hands over the publisher, and a
 * device's sensors wait until it is known: Seen learns that from a meter's frame or by asking the
 * device. A link that is back, or Home Assistant coming online, announces the known devices again.
 * Methods ending in Locked need mu_ held.
 */
#include "poll/homeassistant.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json.hpp"
#include "base/text.hpp"
#include "poll/homeassistant_classes.hpp"
#include "poll/messages.hpp"
#include "poll/subject.hpp"
#include "proto/addr.hpp"
#include "proto/mbus_app/frame.hpp"
#include "proto/modbus/exception.hpp"
#include "proto/modbus/ident.hpp"

namespace korvane::poll {

namespace {

constexpr std::string_view logPrefix = "korvane poll: homeassistant: ";
constexpr std::string_view numberTemplate = "{{ value_json.value }}";
constexpr std::string_view decodedTemplate = "{{ value_json.decoded }}";
// Maps the boolean of a presence message to the two words Home Assistant takes for availability
// unless told otherwise.
constexpr std::string_view presenceTemplate = "{{ 'online' if value_json.online else 'offline' }}";

// The URI without what does not tell devices apart: scheme, host and port
// or path, and the unit or BACnet device it names.
std::string resourceOf(const proto::DeviceURI& uri) {
  // The result goes into device ids and unique_ids, so a change here makes new sensors of the old
  // ones. For example "modbus+tcp" at "plc:502" with unit 3 gives "modbus_tcp_plc_502_unit3". A
  // path gets no "_" of its own: the leading slash of one like "/dev/ttyUSB0" turns into it.
  std::string r = uri.Scheme();
  r += uri.HostPort().empty() ? uri.Path() : "_" + uri.HostPort();
  if (auto unit = uri.Param("unit")) r += "_unit" + *unit;
  if (auto device = uri.Param("device")) r += "_device" + *device;
  return homeAssistantId(r);
}

// The address as a piece of an id: "mbus_5", "holding_0_f32be",
// "bacnet_av2-name". The format is part of it: the same register read in
// two formats gives two values.
std::string addressId(const proto::ReadSpec& spec) {
  std::string id(spec.Kind);
  // A secondary address, when there is one, stands in for the primary one and is marked with
  // "sec".
  id += spec.Secondary.empty() ? "_" + addressText(spec) : "_sec" + spec.Secondary;
  if (!spec.Format.empty()) id += "_" + spec.Format;
  return homeAssistantId(id);
}

// Where the device sits, for its name before it told us more.
std::string placeOf(const proto::DeviceURI& uri) {
  return uri.HostPort().empty() ? uri.Path() : uri.HostPort();
}

std::string words(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// M-Bus, wired or wireless: every meter a device, which its answers name.
bool isMBus(const proto::DeviceURI& uri) {
  return uri.Scheme().starts_with("mbus+") || uri.Scheme().starts_with("wmbus+");
}

bool isBACnet(const proto::DeviceURI& uri) {
  return uri.Scheme() == "bacnet+ip";
}

bool isModbus(const proto::DeviceURI& uri) {
  return uri.Scheme().starts_with("modbus+");
}

// The object whose units a BACnet reading is in: av1 for av1 and
// av1.present-value, none for other properties.
std::string unitsObjectOf(const proto::ReadSpec& spec) {
  const std::string& ref = spec.Object;
  const size_t dot = ref.find('.');
  if (dot == std::string::npos) return ref;
  // The units of an object describe its present value only, so "av1.description" gives empty text
  // and no units are asked for it.
  return ref.substr(dot + 1) == "present-value" ? ref.substr(0, dot) : std::string();
}

// The per-address value is one number or text: a Modbus register read with
// a format, a coil or a discrete input, or a BACnet property.
bool hasScalarValue(const proto::ReadSpec& spec) {
  const std::string kind(spec.Kind);
  if (kind == "bacnet" || kind == "coil" || kind == "discrete") return true;
  return (kind == "holding" || kind == "input") && !spec.Format.empty();
}

// The M-Bus frame behind a value, or null when the value holds another kind of result, an empty
// pointer or another protocol's object. The value keeps the frame alive, so the pointer must not
// be used after it.
const mbus::DecodedFrame* frameOf(const proto::Value& value) {
  const auto* object = std::get_if<std::shared_ptr<const proto::DecodedObject>>(&value.Decoded);
  if (object == nullptr || *object == nullptr) return nullptr;
  return dynamic_cast<const mbus::DecodedFrame*>(object->get());
}

// One value an address publishes in a message of its own.
struct PublishedValue {
  std::string key;  // extract rule or profile key; empty for a per-address value
  std::string name;
  std::string unit;
  std::string dimensions;
  TopicVars vars;  // the message's topic variables
  // Views one of the constant templates above, so it stays valid however long the value is kept.
  std::string_view valueTemplate;
  // The BACnet object to ask for the unit; empty when the unit comes from the configuration or
  // there is none.
  std::string unitsObject{};
  // The address part of its unique_id, when it is not the address's own (a
  // BACnet profile's derived values are the device object's).
  std::string idAddress{};
};

// What `spec` of `job` publishes, value by value; empty, with `why` said,
// for an address whose message carries no single value.
std::vector<PublishedValue> publishedValues(const DeviceJob& job, const proto::ReadSpec& spec,
                                            std::string& why) {
  std::vector<PublishedValue> out;
  TopicVars vars = job.vars;
  vars.Address = addressText(spec);
  const auto keyed = [&](const std::string& key, const std::string& unit,
                         const std::string& dimensions) {
    // Copies vars as they are at the time of the call, so a change to vars.Address counts for the
    // values added after it. The derived values below rely on that.
    TopicVars keyVars = vars;
    keyVars.Key = key;
    out.push_back({key, key, unit, dimensions, std::move(keyVars), numberTemplate});
  };
  if (job.profile && job.profile->pointsAreAddresses()) {
    // Each point is an address of its own, published with it; the derived
    // values are the device object's, announced with the first address.
    const ProfileRules& rules = *job.profile;
    const profile::Profile& p = rules.profile;
    for (const ProfilePoint& point : rules.points) {
      const auto* at = std::get_if<proto::ReadSpec>(&point.where);
      // Points of other addresses are skipped here: addJob calls this for each address of the job,
      // and they get their turn then.
      if (at == nullptr || *at != spec) continue;
      const profile::Point& conf = p.Points.at(point.name);
      keyed(point.name, conf.Unit, conf.Dimensions);
    }
    // Without this check the derived values would come up again with each address and clash over
    // their unique_id.
    if (!job.specs.empty() && spec == job.specs.front()) {
      vars.Address = "dev" + job.vars.Device;
      for (const std::string& key : p.DerivedOrder) {
        keyed(key, p.Derived.at(key).Unit, p.Derived.at(key).Dimensions);
        // Replaces the address part for the value just added: device 1201 gives "bacnet_dev1201",
        // whichever address happens to be first in the job.
        out.back().idAddress = homeAssistantId("bacnet_" + vars.Address);
      }
    }
  } else if (job.profile) {
    const profile::Profile& p = job.profile->profile;
    // Here the points are not tied to addresses, so each address of the job gets the full set; the
    // address in the unique_id keeps two meters with one profile apart.
    for (const auto& [key, point] : p.Points) keyed(key, point.Unit, point.Dimensions);
    for (const std::string& key : p.DerivedOrder) {
      keyed(key, p.Derived.at(key).Unit, p.Derived.at(key).Dimensions);
    }
  } else if (!job.extract.empty()) {
    for (const ExtractConf& rule : job.conf.extract) {
      keyed(rule.key, rule.outputUnit, rule.dimensions);
    }
  } else if (hasScalarValue(spec)) {
    const std::string kind(spec.Kind);
    const bool bacnet = kind == "bacnet";
    // The empty key makes addSensor leave the unique_id at the address alone. The unit stays empty
    // too; for a BACnet object it is filled in once the device has told it.
    out.push_back({.key = "",
                   .name = bacnet ? addressText(spec) : kind + " " + addressText(spec),
                   .unit = "",
                   .dimensions = "",
                   .vars = perAddressVars(job.vars, spec),
                   .valueTemplate = decodedTemplate,
                   .unitsObject = bacnet ? unitsObjectOf(spec) : ""});
  } else {
    why = isMBus(job.uri) ? "extract rules or a profile pick values out of an M-Bus answer"
                          : "a Modbus register needs a format such as @u16";
  }
  return out;
}

}  // namespace

std::string homeAssistantId(std::string_view text) {
  std::string id(text);
  // Works on bytes, so a letter of two bytes such as "ö" becomes "__". Different texts can end up
  // the same ("t.in" and "t/in" both give "t_in"); addSensor catches the clash.
  for (char& c : id) {
    const bool valid = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!valid) c = '_';
  }
  return id;
}

// Forwards everything to the link; its connects also announce the sensors
// again, and what arrives on the subscriptions goes to Home Assistant's side.
class WatchedLink final : public Link, private LinkEvents {
 public:
  WatchedLink(std::unique_ptr<Link> link, HomeAssistant& ha) : link_(std::move(link)), ha_(ha) {}

  std::string_view Name() const override { return link_->Name(); }
  void SetEvents(LinkEvents& events) override {
    // Stored before the link gets its listener, since the event methods below use the pointer
    // without a check.
    events_ = &events;
    link_->SetEvents(*this);
  }
  bool Connected() const override { return link_->Connected(); }
  uint64_t Session() const override { return link_->Session(); }
  std::string ConnectedURL() const override { return link_->ConnectedURL(); }
  Result<> Check(std::string_view subject, size_t payloadBytes) const override {
    return link_->Check(subject, payloadBytes);
  }
  Result<> Send(const Outgoing& message) override { return link_->Send(message); }
  Duration AckWait() const override { return link_->AckWait(); }
  Result<> Confirm(const Context& ctx, Duration timeout) override {
    return link_->Confirm(ctx, timeout);
  }
  void Close() override { link_->Close(); }

 private:
  void LinkLost() override { events_->LinkLost(); }
  void LinkFailed(const Error& why) override { events_->LinkFailed(why); }
  void LinkBack() override {
    // The publisher's side learns first that the link is back; the announcements then follow
    // through the publisher given to Start.
    events_->LinkBack();
    ha_.AnnounceAll();
  }
  void Received(std::string_view topic, std::string_view payload) override {
    ha_.Received(topic, payload);
  }

  std::unique_ptr<Link> link_;
  // Not owned, and called from the link's events, so it must outlive this link.
  HomeAssistant& ha_;
  LinkEvents* events_ = nullptr;
};

HomeAssistant::HomeAssistant(const MqttSettings& settings, Log& log)
    : prefix_(settings.homeAssistantPrefix), statusTopic_(settings.statusTopic), log_(log) {}

void HomeAssistant::Configure(std::span<const DeviceJob> jobs) {
  Catalogue next;
  // Filled before the lock is taken: rendering topics and logging the skipped addresses do not
  // hold up readings and broker messages.
  for (size_t i = 0; i < jobs.size(); ++i) addJob(next, i, jobs[i]);
  const std::lock_guard lock(mu_);
  // What a device told before the reload still holds.
  for (HomeAssistantDevice& d : next.devices) {
    const auto old = now_.deviceIndex.find(d.id);
    // Takes over the whole record with its known and asking marks, so a device that has answered
    // is not asked again, and an answer still on its way finds the device by its id.
    if (old != now_.deviceIndex.end()) d = now_.devices[old->second];
  }
  for (HomeAssistantSensor& sensor : next.sensors) {
    const auto old = now_.sensorIndex.find(sensor.uniqueId);
    // Only units told by a BACnet object are carried over; a configured unit comes from the new
    // configuration, which may have changed it.
    if (old != now_.sensorIndex.end() && !sensor.unitsObject.empty()) {
      sensor.unit = now_.sensors[old->second].unit;
      sensor.dimensions = now_.sensors[old->second].dimensions;
    }
  }
  // Must run while now_ is still the old catalogue, as the ids to remove are found nowhere else
  // here.
  for (const HomeAssistantSensor& old : now_.sensors) {
    if (!next.sensorIndex.contains(old.uniqueId)) {
      removeLocked(configTopic(old.uniqueId), old.uniqueId);
    }
  }
  now_ = std::move(next);
  // Devices not yet known are passed over and announced after their first answer.
  for (size_t d = 0; d < now_.devices.size(); ++d) announceLocked(d);
}

void HomeAssistant::addJob(Catalogue& c, size_t index, const DeviceJob& job) const {
  if (!job.tpl) return;  // presence only: no values
  const auto skip = [&](std::string_view why) {
    log_.Write(
        fmt::format("{}device[{}] {}: no sensors, as {}\n", logPrefix, index, job.conf.uri, why));
  };
  // A sensor's config names one fixed state topic, which a topic with the time in it cannot give.
  if (job.conf.topic.find(".Timestamp") != std::string::npos) {
    return skip("its topic changes every cycle (Timestamp)");
  }
  const bool batched = !job.profile && job.extract.empty() && !job.perAddr;
  if (batched) {
    return skip(
        "it publishes its addresses in one batch; a per-address field in its topic, "
        "such as {{.Addr}}, gives each its own message and sensor");
  }
  const std::string resource = resourceOf(job.uri);
  for (const proto::ReadSpec& spec : job.specs) {
    const std::string where = fmt::format("{}device[{}] {} {}/{}", logPrefix, index, job.conf.uri,
                                          spec.Kind, addressText(spec));
    std::string why;
    std::vector<PublishedValue> values = publishedValues(job, spec, why);
    if (values.empty()) {
      log_.Write(
          fmt::format("{}: no sensor, as its message carries no single value ({})\n", where, why));
      continue;
    }
    // Reached only for an address with values, so one that gives no sensor adds no device either.
    const size_t device = deviceFor(c, job, spec, resource);
    std::string presence;
    if (job.presenceTpl) {
      TopicVars vars = job.vars;
      vars.Address = addressText(spec);
      // When the presence topic does not render, presence stays empty and the sensor's
      // availability rests on the status topic alone.
      if (auto rendered = renderTopic(*job.presenceTpl, vars); rendered) presence = *rendered;
    }
    for (PublishedValue& v : values) {
      auto topic = renderTopic(*job.tpl, v.vars);
      if (topic) {
        // A topic that renders but is not allowed in MQTT becomes the same kind of failure as one
        // that does not render, so one log line serves both.
        if (auto ok = checkMQTTTopic(*topic); !ok) topic = fail(ok.error());
      }
      if (!topic) {
        log_.Write(fmt::format("{} {}: no sensor: {}\n", where, v.key, topic.error()));
        continue;
      }
      // The unique_id joins resource and address, for example
      // "korvane_modbus_tcp_plc_502_unit3_holding_0_f32be"; addSensor appends the key when there
      // is one.
      addSensor(c,
                {.uniqueId = "korvane_" + resource + "_" +
                             (v.idAddress.empty() ? addressId(spec) : v.idAddress),
                 .name = std::move(v.name),
                 .stateTopic = std::move(*topic),
                 .valueTemplate = std::string(v.valueTemplate),
                 .unit = homeAssistantUnit(v.unit),
                 .dimensions = std::move(v.dimensions),
                 .presenceTopic = presence,
                 .device = device,
                 .unitsObject = std::move(v.unitsObject)},
                v.key, index);
    }
  }
}

size_t HomeAssistant::deviceFor(Catalogue& c, const DeviceJob& job, const proto::ReadSpec& spec,
                                const std::string& resource) {
  HomeAssistantDevice d;
  const proto::DeviceURI& uri = job.uri;
  if (isMBus(uri)) {
    // Every meter on the bus is a device of its own, complete once it answered.
    d.id = "korvane_" + resource + "_" + addressId(spec);
    d.name = fmt::format("M-Bus meter {} at {}",
                         spec.Secondary.empty() ? addressText(spec) : spec.Secondary, placeOf(uri));
    if (job.profile) d.model = job.profile->profile.Device.Model;
  } else {
    // All addresses behind one URI share this device, and askDevice looks it up by the same id.
    d.id = "korvane_" + resource;
    if (isBACnet(uri)) {
      d.name = fmt::format("BACnet device {} at {}", uri.ParamOr("device"), placeOf(uri));
    } else if (auto unit = uri.Param("unit")) {
      d.name = fmt::format("Modbus unit {} at {}", *unit, placeOf(uri));
    } else {
      d.name = fmt::format("Modbus device at {}", placeOf(uri));
    }
  }
  // The index handed out is the position the device is about to take. When the id is already
  // there, the first record stays and its index is returned, so several addresses can share a
  // device.
  const auto [it, added] = c.deviceIndex.try_emplace(d.id, c.devices.size());
  if (added) c.devices.push_back(std::move(d));
  return it->second;
}

void HomeAssistant::addSensor(Catalogue& c, HomeAssistantSensor sensor, std::string_view key,
                              size_t jobIndex) const {
  if (!key.empty()) {
    // Only the unique_id gets the changed key; the name keeps it as configured, so "flow temp" is
    // shown with its space and ends the id as "_flow_temp".
    const std::string id = homeAssistantId(key);
    if (id != key) {
      log_.Write(fmt::format("{}device[{}] key {}: {} in its unique_id and topic\n", logPrefix,
                             jobIndex, quote(key), quote(id)));
    }
    sensor.uniqueId += "_" + id;
  }
  // The first sensor with an id wins. The index is the size before the push below, so nothing may
  // be added in between.
  const auto [it, added] = c.sensorIndex.try_emplace(sensor.uniqueId, c.sensors.size());
  if (!added) {
    log_.Write(
        fmt::format("{}device[{}] {}: unique_id {} is taken by {}; only that one "
                    "is announced\n",
                    logPrefix, jobIndex, quote(sensor.name), sensor.uniqueId,
                    quote(c.sensors[it->second].name)));
    return;
  }
  c.sensors.push_back(std::move(sensor));
}

// Takes over the link and returns it wrapped; use the wrapper from then on, since it alone passes
// the link's events here.
std::unique_ptr<Link> HomeAssistant::Watch(std::unique_ptr<Link> link) {
  return std::make_unique<WatchedLink>(std::move(link), *this);
}

void HomeAssistant::Start(Publisher& pub) {
  const std::lock_guard lock(mu_);
  // Only the address is kept, so the publisher must live as long as anything here can still
  // announce or remove.
  pub_ = &pub;
  // Catches up on devices that became known before there was a publisher.
  for (size_t d = 0; d < now_.devices.size(); ++d) announceLocked(d);
}

void HomeAssistant::AnnounceAll() {
  const std::lock_guard lock(mu_);
  for (size_t d = 0; d < now_.devices.size(); ++d) announceLocked(d);
}

void HomeAssistant::Seen(const Context& ctx, proto::Client& client, const DeviceJob& job,
                         const proto::Value& value) {
  // Cheap to repeat for later readings: a meter that tells nothing new and a device already known
  // or being asked return early.
  if (isMBus(job.uri)) seenMeter(job, value);
  if (isBACnet(job.uri) || isModbus(job.uri)) askDevice(ctx, client, job);
}

void HomeAssistant::seenMeter(const DeviceJob& job, const proto::Value& value) {
  const mbus::DecodedFrame* frame = frameOf(value);
  if (frame == nullptr) return;
  const std::string id = "korvane_" + resourceOf(job.uri) + "_" + addressId(value.Spec);
  const std::lock_guard lock(mu_);
  const auto it = now_.deviceIndex.find(id);
  // The address has no sensors, or a reload has taken it out of the catalogue.
  if (it == now_.deviceIndex.end()) return;
  HomeAssistantDevice& d = now_.devices[it->second];
  // Without this check each reading would publish the configs again. Another meter put at the same
  // address differs in its number, so it is announced anew under the same device id.
  if (d.known && d.serialNumber == frame->ID && d.manufacturer == frame->Manufacturer &&
      d.medium == frame->Medium) {
    return;
  }
  d.serialNumber = frame->ID;
  d.manufacturer = frame->Manufacturer;
  d.medium = frame->Medium;
  d.name = fmt::format("{} meter {}", words(frame->Medium), frame->ID);
  // With a profile the model is the one deviceFor took from it, and it stays.
  if (!job.profile) {
    d.model = fmt::format("M-Bus {} meter, version {}", words(frame->Medium), frame->Version);
  }
  d.known = true;
  announceLocked(it->second);
}

void HomeAssistant::askDevice(const Context& ctx, proto::Client& client, const DeviceJob& job) {
  const std::string id = "korvane_" + resourceOf(job.uri);
  std::vector<proto::ReadSpec> questions;
  {
    const std::lock_guard lock(mu_);
    const auto it = now_.deviceIndex.find(id);
    if (it == now_.deviceIndex.end()) return;
    HomeAssistantDevice& d = now_.devices[it->second];
    if (d.known || d.asking) return;
    // Set in the same locked section as the check, so of two threads reading the same device only
    // one asks.
    d.asking = true;
    questions = questionsLocked(job, it->second);
  }
  // Asked on the open connection, between the group's reads, and without
  // the lock: the other groups' readings and the broker's messages go on.
  const std::vector<proto::Reading> answers = client.ReadBatch(ctx, questions, {});
  const std::lock_guard lock(mu_);
  // Looked up again by id: the lock was free during the read, so Configure may have swapped the
  // catalogue, and the old index could now mean another device.
  const auto it = now_.deviceIndex.find(id);
  if (it == now_.deviceIndex.end()) return;  // configured anew meanwhile
  if (isBACnet(job.uri)) {
    toldByBACnetLocked(it->second, questions, answers);
  } else {
    toldByModbusLocked(job, it->second, answers);
  }
  HomeAssistantDevice& d = now_.devices[it->second];
  d.asking = false;
  // Set even when some questions got no answer: the sensors are then announced with what is there,
  // and later readings do not ask again.
  d.known = true;
  announceLocked(it->second);
}

std::vector<proto::ReadSpec> HomeAssistant::questionsLocked(const DeviceJob& job,
                                                            size_t device) const {
  std::vector<std::string> addresses;
  if (isBACnet(job.uri)) {
    const std::string object = "bacnet/dev" + job.uri.ParamOr("device");
    addresses = {object + ".vendor-name", object + ".model-name"};
    for (const HomeAssistantSensor& s : now_.sensors) {
      if (s.device == device && !s.unitsObject.empty()) {
        addresses.push_back("bacnet/" + s.unitsObject + ".units");
      }
    }
  } else {
    addresses = {"ident"};
  }
  std::vector<proto::ReadSpec> specs;
  for (const std::string& address : addresses) {
    // An address that does not parse is left out, so there may be fewer questions than addresses;
    // the caller keeps this list to match the answers by position.
    if (auto spec = addr::ParseReadSpec(address); spec) specs.push_back(*spec);
  }
  return specs;
}

void HomeAssistant::toldByBACnetLocked(size_t device, std::span<const proto::ReadSpec> asked,
                                       std::span<const proto::Reading> answers) {
  HomeAssistantDevice& d = now_.devices[device];
  std::map<std::string, std::string, std::less<>> units;  // object: its units
  // Question i belongs to answer i; the double bound keeps a shorter list of answers from being
  // read past its end.
  for (size_t i = 0; i < answers.size() && i < asked.size(); ++i) {
    // A failed answer leaves what the device record or sensor already holds.
    if (!answers[i].Got) continue;
    const std::string& ref = asked[i].Object;
    const size_t dot = ref.find('.');
    // Splits the reference at its dot: "av2.units" gives the property "units" and, below, the
    // object "av2", which is what a sensor's unitsObject holds.
    const std::string_view property = std::string_view(ref).substr(dot + 1);
    std::string text = proto::decodedText(answers[i].Got->Decoded);
    if (property == "vendor-name") {
      d.manufacturer = std::move(text);
    } else if (property == "model-name") {
      d.model = std::move(text);
    } else {
      units[ref.substr(0, dot)] = std::move(text);
    }
  }
  for (HomeAssistantSensor& s : now_.sensors) {
    if (s.device != device || s.unitsObject.empty()) continue;
    const auto told = units.find(s.unitsObject);
    if (told == units.end()) continue;
    // A unit text without a known meaning leaves the sensor's unit and dimensions as they were.
    if (const auto meaning = bacnetUnit(told->second)) {
      s.unit = meaning->unit;
      s.dimensions = meaning->dimensions;
    }
  }
}

void HomeAssistant::toldByModbusLocked(const DeviceJob& job, size_t device,
                                       std::span<const proto::Reading> answers) {
  HomeAssistantDevice& d = now_.devices[device];
  if (answers.empty()) return;
  const Result<proto::Value>& got = answers.front().Got;
  if (!got) {
    // Exception 1 or 2: the unit has no identification, the common case.
    const auto* ex = got.error().as<modbus::ExceptionError>();
    // Other exceptions and errors such as a timeout are logged; the device is announced all the
    // same, under the name deviceFor gave it.
    if (ex == nullptr || ex->Code > 2) {
      log_.Write(fmt::format("{}{}: no device identification: {}; announced as {}\n", logPrefix,
                             job.conf.uri, got.error(), quote(d.name)));
    }
    return;
  }
  const modbus::IdentObjects* objects = modbus::identObjectsOf(got->Decoded);
  if (objects == nullptr) return;
  // An object the unit did not send gives empty text, which payloadLocked leaves out of the
  // config.
  const auto object = [&](uint8_t objectID) {
    const auto it = std::ranges::find(*objects, objectID, [](const auto& o) { return o.first; });
    return it == objects->end() ? std::string() : it->second;
  };
  d.manufacturer = object(modbus::identVendorName);
  d.model = object(modbus::identModelName);
  // The product code stands in for a missing model name.
  if (d.model.empty()) d.model = object(modbus::identProductCode);
  d.swVersion = object(modbus::identRevision);
}

void HomeAssistant::Received(std::string_view topic, std::string_view payload) {
  if (topic == prefix_ + "/status") {
    // Home Assistant says "online" here when it starts, so it gets the configs afresh. Any other
    // status, such as "offline", needs no action.
    if (payload == "online") AnnounceAll();
    return;
  }
  // <prefix>/sensor/<unique_id>/config, retained: what was announced before.
  const std::string head = prefix_ + "/sensor/";
  constexpr std::string_view tail = "/config";
  // An empty payload is a sensor already removed, possibly by removeLocked itself, so there is
  // nothing left to do for it.
  if (payload.empty() || !topic.starts_with(head) || !topic.ends_with(tail)) return;
  const std::string_view id = topic.substr(head.size(), topic.size() - head.size() - tail.size());
  const auto config = nlohmann::json::parse(payload, nullptr, false);
  if (!config.is_object() || !config.contains("availability") ||
      !config["availability"].is_array()) {
    return;
  }
  const auto& availability = config["availability"];
  // Other programs announce sensors under the same prefix. payloadLocked puts our status topic
  // into each config, so a config without it is left alone.
  const bool ours = std::any_of(availability.begin(), availability.end(), [this](const auto& a) {
    return a.is_object() && a.contains("topic") && a["topic"] == statusTopic_;
  });
  if (!ours) return;
  const std::lock_guard lock(mu_);
  // Catches sensors that were taken out of the configuration while the service was not running,
  // which Configure cannot see.
  if (!now_.sensorIndex.contains(id)) removeLocked(topic, id);
}

void HomeAssistant::removeLocked(std::string_view topic, std::string_view uniqueId) {
  if (pub_ == nullptr) return;
  // An empty retained message makes the broker forget the config, and Home Assistant then drops
  // the sensor.
  if (auto sent = pub_->Publish(topic, "", Retain::yes); !sent) {
    log_.Write(fmt::format("{}remove sensor {}: {}\n", logPrefix, uniqueId, sent.error()));
    return;
  }
  log_.Write(fmt::format("{}sensor {} is configured no more: removed\n", logPrefix, uniqueId));
}

std::string HomeAssistant::configTopic(std::string_view uniqueId) const {
  // Received takes topics of this form apart again, so its head and tail must match a change here.
  return fmt::format("{}/sensor/{}/config", prefix_, uniqueId);
}

std::string HomeAssistant::payloadLocked(const HomeAssistantSensor& sensor) const {
  const HomeAssistantDevice& device = now_.devices[sensor.device];
  // The medium comes from the meter's own answer and is empty before it, one reason why sensors
  // wait until their device is known.
  const SensorClass classes = sensorClass(sensor.dimensions, sensor.unit, device.medium);
  // Leaves a field out when its text is empty, so an unknown unit or model is not announced as "".
  const auto optional = [](json::Writer& w, json::Key key, const std::string& text) {
    if (!text.empty()) w.member(key, text);
  };
  std::string out;
  discardResult(json::writeTo(out,
                              [&](json::Writer& w) {
                                w.beginObject();
                                w.member("name", sensor.name);
                                w.member("unique_id", sensor.uniqueId);
                                w.member("state_topic", sensor.stateTopic);
                                w.member("value_template", sensor.valueTemplate);
                                optional(w, "unit_of_measurement", sensor.unit);
                                optional(w, "device_class", classes.device);
                                optional(w, "state_class", classes.state);
                                w.key("availability");
                                w.beginArray();
                                w.beginObject();
                                // Received recognises our own configs by this entry, so it must
                                // stay in each of them.
                                w.member("topic", statusTopic_);
                                w.endObject();
                                if (!sensor.presenceTopic.empty()) {
                                  w.beginObject();
                                  w.member("topic", sensor.presenceTopic);
                                  w.member("value_template", presenceTemplate);
                                  w.endObject();
                                }
                                w.endArray();
                                if (!sensor.presenceTopic.empty()) {
                                  // With two topics both must say online: the sensor goes
                                  // unavailable when either the service or the device is away.
                                  w.member("availability_mode", "all");
                                }
                                w.key("device");
                                w.beginObject();
                                w.key("identifiers");
                                w.beginArray();
                                // Sensors that carry the same identifier are shown as one device,
                                // which is why the id must not change when name or model do.
                                w.value(device.id);
                                w.endArray();
                                optional(w, "manufacturer", device.manufacturer);
                                optional(w, "model", device.model);
                                optional(w, "sw_version", device.swVersion);
                                w.member("name", device.name);
                                optional(w, "serial_number", device.serialNumber);
                                w.endObject();
                                w.key("origin");
                                w.beginObject();
                                w.member("name", "korvane");
                                w.endObject();
                                w.endObject();
                              }),
                "texts and fixed keys only: nothing the writer refuses");
  return out;
}

void HomeAssistant::announceLocked(size_t device) {
  // The one gate for Start, Configure, AnnounceAll and the answers: they may call this for any
  // device without checking first.
  if (pub_ == nullptr || !now_.devices[device].known) return;
  for (const HomeAssistantSensor& sensor : now_.sensors) {
    if (sensor.device != device) continue;
    // Retained, so a Home Assistant that connects later still finds the sensor.
    if (auto sent = pub_->Publish(configTopic(sensor.uniqueId), payloadLocked(sensor), Retain::yes);
        !sent) {
      // Warned under a subject of its own for each sensor, and the loop goes on: one failed config
      // does not hold back the others.
      log_.Warn("homeassistant " + sensor.uniqueId,
                fmt::format("{}announce {}: {}\n", logPrefix, sensor.uniqueId, sent.error()));
    }
  }
}

}  // namespace korvane::poll
