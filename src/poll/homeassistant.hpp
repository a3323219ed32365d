#pragma once

// Home Assistant's MQTT discovery: one retained configuration message per
// published value, a sensor under <prefix>/sensor/<unique_id>/config, so
// that Home Assistant shows every value with its unit, class and device
// without a line written there by hand.
//
// The sensors follow from the configuration at start-up (and at a reload): each value of an
// extract rule or a profile, and each per-address value that is one number
// or text (a Modbus register with a format, a BACnet property). A device
// whose topic names no per-address field publishes batches, and one whose
// topic changes every cycle (Timestamp) has no state topic: both are logged
// once and get no sensors. The unique_id comes from the device URI (scheme,
// host and port or path, unit, BACnet device) and the value's address and
// key, never from its position, so it stays when the configuration is
// reordered.
//
// The configurations go out after every connect and whenever Home
// Assistant says "online" on <prefix>/status. An M-Bus meter's sensors wait
// for its first answer, whose header says who it is (manufacturer,
// identification number, medium), a BACnet device's for its answers to
// vendor-name, model-name and its objects' units, and a Modbus unit's for
// its device identification (vendor, product code or model name,
// revision), which a unit without it refuses: it stays named by where it
// is. A retained configuration whose availability names this service's status
// topic but whose sensor is no longer configured is emptied, which removes
// the sensor from Home Assistant.

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "poll/jobs.hpp"
#include "poll/link.hpp"
#include "poll/log.hpp"
#include "poll/mqtt.hpp"
#include "poll/publisher.hpp"
#include "proto/client.hpp"

namespace korvane::poll {

struct HomeAssistantDevice {
  std::string id;  // its one identifier
  std::string name;
  std::string manufacturer;
  std::string model;
  std::string serialNumber;
  std::string swVersion;
  std::string medium;   // an M-Bus meter's, from its header
  bool known = false;   // told by the device's answer: ready to be announced
  bool asking = false;  // a BACnet or Modbus device being asked who it is
};

struct HomeAssistantSensor {
  std::string uniqueId;
  std::string name;
  std::string stateTopic;
  std::string valueTemplate;
  std::string unit;           // in Home Assistant's spelling; empty: none
  std::string dimensions;     // what the value is, for its classes
  std::string presenceTopic;  // availability beside the status topic; empty: none
  size_t device = 0;          // its device's index
  std::string unitsObject;    // the BACnet object whose units are the value's; empty: none
};

class HomeAssistant {
 public:
  HomeAssistant(const MqttSettings& settings, Log& log);

  // The sensors of `jobs`, in place of those of the jobs before (a reload):
  // a sensor no longer there is removed, the others announced. What cannot
  // be announced is logged, once for each configuration.
  void Configure(std::span<const DeviceJob> jobs);
  // `link` with its connects and its subscriptions watched: a connect
  // announces the sensors again, and what Home Assistant says comes here.
  std::unique_ptr<Link> Watch(std::unique_ptr<Link> link);
  // Where the configurations go (the MQTT publisher); announces what is
  // ready. Before it nothing is sent.
  void Start(Publisher& pub);
  // A successful reading of `job` on `client`: an M-Bus meter's header
  // completes its device, whose sensors go out the first time and whenever
  // it changes; a BACnet device is asked, once, for its vendor and model
  // and the units of its objects, a Modbus unit for its identification.
  // Called from several bus groups at once.
  void Seen(const Context& ctx, proto::Client& client, const DeviceJob& job,
            const proto::Value& value);
  // A message on one of the subscriptions.
  void Received(std::string_view topic, std::string_view payload);
  // Every ready sensor announced again.
  void AnnounceAll();

 private:
  // What the jobs give.
  struct Catalogue {
    std::vector<HomeAssistantSensor> sensors;
    std::map<std::string, size_t, std::less<>> sensorIndex;  // by unique_id
    std::vector<HomeAssistantDevice> devices;
    std::map<std::string, size_t, std::less<>> deviceIndex;  // by id
  };

  void addJob(Catalogue& c, size_t index, const DeviceJob& job) const;
  static size_t deviceFor(Catalogue& c, const DeviceJob& job, const proto::ReadSpec& spec,
                          const std::string& resource);
  void addSensor(Catalogue& c, HomeAssistantSensor sensor, std::string_view key,
                 size_t jobIndex) const;
  std::string configTopic(std::string_view uniqueId) const;
  // With mu_ held.
  std::string payloadLocked(const HomeAssistantSensor& sensor) const;
  void announceLocked(size_t device);
  void removeLocked(std::string_view topic, std::string_view uniqueId);
  void seenMeter(const DeviceJob& job, const proto::Value& value);
  // A BACnet or Modbus device asked who it is, once, on `client`.
  void askDevice(const Context& ctx, proto::Client& client, const DeviceJob& job);
  std::vector<proto::ReadSpec> questionsLocked(const DeviceJob& job, size_t device) const;
  void toldByBACnetLocked(size_t device, std::span<const proto::ReadSpec> asked,
                          std::span<const proto::Reading> answers);
  void toldByModbusLocked(const DeviceJob& job, size_t device,
                          std::span<const proto::Reading> answers);

  std::string prefix_;
  std::string statusTopic_;
  Log& log_;

  mutable std::mutex mu_;
  Catalogue now_;
  Publisher* pub_ = nullptr;
};

// What makes `text` a valid piece of a unique_id and a topic level: every
// character but ASCII letters, digits, "_" and "-" becomes "_".
std::string homeAssistantId(std::string_view text);

}  // namespace korvane::poll
