#pragma once

// The change-of-value subscriptions a simulated BACnet/IP device holds:
// who subscribed to which object of which of its devices, and until when.

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/bacnet_wire.hpp"

namespace korvane::sim::bacnet {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Subscription {
  // Its key: the subscriber's address and process, the device (0 the
  // device itself, then the ones behind its router) and the object.
  sockaddr_in subscriber{};
  uint32_t process = 0;
  size_t device = 0;
  ObjectIdentifier object{};
  // When it lapses; never when nullopt.
  std::optional<SteadyTime> ends{};

  bool sameKey(const Subscription& other) const;
  // The seconds left at `now`, rounded up so that a live subscription never
  // says 0, which stands for an indefinite one.
  uint32_t timeRemaining(SteadyTime now) const;
};

class Subscriptions {
 public:
  // Adds `s`, or renews the subscription with its key.
  void subscribe(const Subscription& s);
  // Removes the subscription with the key of `key`, if there is one.
  void cancel(const Subscription& key);
  // The live subscription with the key of `key`.
  std::optional<Subscription> find(const Subscription& key, SteadyTime now);
  // The live subscriptions to `object` of device `device`.
  std::vector<Subscription> to(size_t device, ObjectIdentifier object, SteadyTime now);

 private:
  // Forgets the subscriptions that lapsed by `now`.
  void expire(SteadyTime now);

  std::vector<Subscription> list_;
};

}  // namespace korvane::sim::bacnet
