#include "sim/bacnet_cov.hpp"

#include <algorithm>

namespace korvane::sim::bacnet {

bool Subscription::sameKey(const Subscription& other) const {
  return subscriber.sin_addr.s_addr == other.subscriber.sin_addr.s_addr &&
         subscriber.sin_port == other.subscriber.sin_port && process == other.process &&
         device == other.device && object == other.object;
}

uint32_t Subscription::timeRemaining(SteadyTime now) const {
  if (!ends) return 0;
  const auto left = std::chrono::ceil<std::chrono::seconds>(*ends - now).count();
  return static_cast<uint32_t>(std::max<decltype(left)>(left, 1));
}

void Subscriptions::subscribe(const Subscription& s) {
  cancel(s);
  list_.push_back(s);
}

void Subscriptions::cancel(const Subscription& key) {
  std::erase_if(list_, [&](const Subscription& s) { return s.sameKey(key); });
}

std::optional<Subscription> Subscriptions::find(const Subscription& key, SteadyTime now) {
  expire(now);
  const auto it = std::find_if(list_.begin(), list_.end(),
                               [&](const Subscription& s) { return s.sameKey(key); });
  if (it == list_.end()) return std::nullopt;
  return *it;
}

std::vector<Subscription> Subscriptions::to(size_t device, ObjectIdentifier object,
                                            SteadyTime now) {
  expire(now);
  std::vector<Subscription> out;
  std::copy_if(list_.begin(), list_.end(), std::back_inserter(out),
               [&](const Subscription& s) { return s.device == device && s.object == object; });
  return out;
}

void Subscriptions::expire(SteadyTime now) {
  std::erase_if(list_, [&](const Subscription& s) { return s.ends && *s.ends <= now; });
}

}  // namespace korvane::sim::bacnet
