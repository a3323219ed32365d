#pragma once

// Change-of-value subscriptions: SubscribeCOV asks a device to tell a
// subscriber of every change of an object's present value and status
// flags for a lifetime, and the device's unconfirmed notifications carry
// those values.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "proto/bacnet/rpm.hpp"
#include "proto/bacnet/tags.hpp"

namespace korvane::bacnet {

inline constexpr uint8_t serviceSubscribeCOV = 5;
inline constexpr uint8_t serviceUnconfirmedCOVNotification = 2;

// A SubscribeCOV for unconfirmed notifications of `object` to the
// subscriber's process `processID`, for `lifetimeSeconds` (0: for as long
// as the device keeps it); without a lifetime, the cancellation of that
// subscription.
std::vector<uint8_t> encodeSubscribeCOV(uint8_t invokeID, uint32_t processID, ObjectID object,
                                        std::optional<uint32_t> lifetimeSeconds);

// One property value of a notification.
struct COVValue {
  PropertyRef ref{};
  std::vector<AppValue> values{};
  std::vector<uint8_t> raw{};  // the encoded values between the tags [2]
};

struct COVNotification {
  uint32_t processID = 0;
  ObjectID device{};           // the initiating device
  ObjectID object{};           // the monitored object
  uint32_t timeRemaining = 0;  // seconds of the subscription left
  std::vector<COVValue> values{};
};

// The notification in `apdu`; nullopt when the APDU is not an unconfirmed
// COV notification at all. Refuses wrong nesting, tags other than the ones
// the service defines and lengths past the end ("cov-notification: ...").
Result<std::optional<COVNotification>> decodeCOVNotification(std::span<const uint8_t> apdu);

}  // namespace korvane::bacnet
