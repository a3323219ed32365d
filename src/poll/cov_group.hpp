#pragma once

// The group of a BACnet device whose configuration says cov: true. It stays
// connected: each object it reads at its present value or status flags is
// subscribed to (SubscribeCOV, unconfirmed notifications), every
// subscription renewed once half its lifetime has passed, and each
// notification's values are published as readings when they come. What no
// subscription covers (other properties, objects whose subscription the
// device refused or did not answer) is read once per tick of the interval,
// as a ticked group reads it. When the group stops, it cancels its
// subscriptions.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "poll/schedule.hpp"
#include "proto/bacnet/client.hpp"

namespace korvane::poll {

// Whether the bus group is a BACnet device with a job that asks for cov.
bool isCOVGroup(const BusGroup& bus);

class COVGroup final : public GroupRunner {
 public:
  COVGroup(const CycleEnv& env, const BusGroup& bus, Duration interval, ReadSlots& slots);
  void Run(const Context& reads, const Context& ticks, GroupProgress& progress) override;

 private:
  // An address of a job at one of the properties a notification carries.
  struct Address {
    const DeviceJob* job;
    const proto::ReadSpec* spec;
    uint32_t property;
  };
  // An object a subscription covers, and the addresses of the jobs that
  // read it there.
  struct Watched {
    bacnet::ObjectID object;
    std::chrono::seconds lifetime;  // the shortest its jobs ask for
    std::vector<Address> addresses{};
    TimePoint subscribeAt{};                  // when to subscribe next
    std::optional<TimePoint> coveredUntil{};  // what the device confirmed
    // This connection's first confirmed subscription, and whether a
    // notification came since: a device that takes subscriptions and
    // never notifies is read at the interval, as if it had refused.
    std::optional<TimePoint> firstConfirmed{};
    bool heard = false;
  };
  // Whether the subscription of `w` stands in for reading it at `now`.
  bool covers(const Watched& w, TimePoint now) const;

  // One connection to the device, until `ticks` ends (success) or the
  // connection fails.
  Result<> session(const Context& reads, const Context& ticks, bacnet::Client& client,
                   GroupProgress& progress);
  // One tick's work: the subscriptions due, then every address none covers.
  Counts pass(const Context& ctx, bacnet::Client& client, TimePoint nextTick);
  // Subscribes every object whose time has come; after a device that did
  // not answer, the rest wait until `retryAt`.
  void subscribeDue(const Context& ctx, bacnet::Client& client, TimePoint retryAt);
  Counts readUncovered(const Context& ctx, bacnet::Client& client);
  void heard(const Context& reads, bacnet::Client& client, const bacnet::COVNotification& n,
             GroupProgress& progress);
  // Cancels what the device confirmed, as far as a short while allows.
  void cancelAll(bacnet::Client& client);
  void missed(GroupProgress& progress, int64_t ticks);
  // The earliest subscription due.
  TimePoint nextSubscription() const;

  const CycleEnv& env_;
  const BusGroup& bus_;
  const PortGroup& port_;
  const Duration interval_;
  ReadSlots& slots_;
  const uint32_t processID_;  // our subscriber process, one per run of the group
  std::vector<Watched> watched_;
  std::map<const proto::ReadSpec*, size_t> watchedOf_;  // address → its entry of watched_
};

}  // namespace korvane::poll
