#include "proto/objectref.hpp"

#include <fmt/format.h>

#include <tuple>
#include <utility>

#include "base/edit_distance.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"

namespace korvane::bacnet {

namespace {

// Each type and each short name appears once, so the order does not affect a lookup.
constexpr std::pair<uint16_t, std::string_view> objectTypes[] = {
    {0, "ai"}, {1, "ao"},  {2, "av"},   {3, "bi"},   {4, "bo"},
    {5, "bv"}, {8, "dev"}, {13, "msi"}, {14, "mso"}, {19, "msv"},
};

// The property identifiers of the standard, by number.
constexpr std::pair<uint32_t, std::string_view> propertyNames[] = {
    {0, "acked-transitions"},
    {1, "ack-required"},
    {2, "action"},
    {3, "action-text"},
    {4, "active-text"},
    {5, "active-vt-sessions"},
    {6, "alarm-value"},
    {7, "alarm-values"},
    {8, "all"},
    {9, "all-writes-successful"},
    {10, "apdu-segment-timeout"},
    {11, "apdu-timeout"},
    {12, "application-software-version"},
    {13, "archive"},
    {14, "bias"},
    {15, "change-of-state-count"},
    {16, "change-of-state-time"},
    {17, "notification-class"},
    {19, "controlled-variable-reference"},
    {20, "controlled-variable-units"},
    {21, "controlled-variable-value"},
    {22, "cov-increment"},
    {23, "date-list"},
    {24, "daylight-savings-status"},
    {25, "deadband"},
    {26, "derivative-constant"},
    {27, "derivative-constant-units"},
    {28, "description"},
    {29, "description-of-halt"},
    {30, "device-address-binding"},
    {31, "device-type"},
    {32, "effective-period"},
    {33, "elapsed-active-time"},
    {34, "error-limit"},
    {35, "event-enable"},
    {36, "event-state"},
    {37, "event-type"},
    {38, "exception-schedule"},
    {39, "fault-values"},
    {40, "feedback-value"},
    {41, "file-access-method"},
    {42, "file-size"},
    {43, "file-type"},
    {44, "firmware-revision"},
    {45, "high-limit"},
    {46, "inactive-text"},
    {47, "in-process"},
    {48, "instance-of"},
    {49, "integral-constant"},
    {50, "integral-constant-units"},
    {52, "limit-enable"},
    {53, "list-of-group-members"},
    {54, "list-of-object-property-references"},
    {56, "local-date"},
    {57, "local-time"},
    {58, "location"},
    {59, "low-limit"},
    {60, "manipulated-variable-reference"},
    {61, "maximum-output"},
    {62, "max-apdu-length-accepted"},
    {63, "max-info-frames"},
    {64, "max-master"},
    {65, "max-pres-value"},
    {66, "minimum-off-time"},
    {67, "minimum-on-time"},
    {68, "minimum-output"},
    {69, "min-pres-value"},
    {70, "model-name"},
    {71, "modification-date"},
    {72, "notify-type"},
    {73, "number-of-apdu-retries"},
    {74, "number-of-states"},
    {75, "object-identifier"},
    {76, "object-list"},
    {77, "object-name"},
    {78, "object-property-reference"},
    {79, "object-type"},
    {80, "optional"},
    {81, "out-of-service"},
    {82, "output-units"},
    {83, "event-parameters"},
    {84, "polarity"},
    {85, "present-value"},
    {86, "priority"},
    {87, "priority-array"},
    {88, "priority-for-writing"},
    {89, "process-identifier"},
    {90, "program-change"},
    {91, "program-location"},
    {92, "program-state"},
    {93, "proportional-constant"},
    {94, "proportional-constant-units"},
    {96, "protocol-object-types-supported"},
    {97, "protocol-services-supported"},
    {98, "protocol-version"},
    {99, "read-only"},
    {100, "reason-for-halt"},
    {102, "recipient-list"},
    {103, "reliability"},
    {104, "relinquish-default"},
    {105, "required"},
    {106, "resolution"},
    {107, "segmentation-supported"},
    {108, "setpoint"},
    {109, "setpoint-reference"},
    {110, "state-text"},
    {111, "status-flags"},
    {112, "system-status"},
    {113, "time-delay"},
    {114, "time-of-active-time-reset"},
    {115, "time-of-state-count-reset"},
    {116, "time-synchronization-recipients"},
    {117, "units"},
    {118, "update-interval"},
    {119, "utc-offset"},
    {120, "vendor-identifier"},
    {121, "vendor-name"},
    {122, "vt-classes-supported"},
    {123, "weekly-schedule"},
    {124, "attempted-samples"},
    {125, "average-value"},
    {126, "buffer-size"},
    {127, "client-cov-increment"},
    {128, "cov-resubscription-interval"},
    {130, "event-time-stamps"},
    {131, "log-buffer"},
    {132, "log-device-object-property"},
    {133, "enable"},
    {134, "log-interval"},
    {135, "maximum-value"},
    {136, "minimum-value"},
    {137, "notification-threshold"},
    {139, "protocol-revision"},
    {140, "records-since-notification"},
    {141, "record-count"},
    {142, "start-time"},
    {143, "stop-time"},
    {144, "stop-when-full"},
    {145, "total-record-count"},
    {146, "valid-samples"},
    {147, "window-interval"},
    {148, "window-samples"},
    {149, "maximum-value-timestamp"},
    {150, "minimum-value-timestamp"},
    {151, "variance-value"},
    {152, "active-cov-subscriptions"},
    {153, "backup-failure-timeout"},
    {154, "configuration-files"},
    {155, "database-revision"},
    {156, "direct-reading"},
    {157, "last-restore-time"},
    {158, "maintenance-required"},
    {159, "member-of"},
    {160, "mode"},
    {161, "operation-expected"},
    {162, "setting"},
    {163, "silenced"},
    {164, "tracking-value"},
    {165, "zone-members"},
    {166, "life-safety-alarm-values"},
    {167, "max-segments-accepted"},
    {168, "profile-name"},
    {169, "auto-slave-discovery"},
    {170, "manual-slave-address-binding"},
    {171, "slave-address-binding"},
    {172, "slave-proxy-enable"},
    {173, "last-notify-record"},
    {174, "schedule-default"},
    {175, "accepted-modes"},
    {176, "adjust-value"},
    {177, "count"},
    {178, "count-before-change"},
    {179, "count-change-time"},
    {180, "cov-period"},
    {181, "input-reference"},
    {182, "limit-monitoring-interval"},
    {183, "logging-object"},
    {184, "logging-record"},
    {185, "prescale"},
    {186, "pulse-rate"},
    {187, "scale"},
    {188, "scale-factor"},
    {189, "update-time"},
    {190, "value-before-change"},
    {191, "value-set"},
    {192, "value-change-time"},
    {196, "last-restart-reason"},
    {202, "restart-notification-recipients"},
    {203, "time-of-device-restart"},
    {371, "property-list"},
};

// Short names typed often.
constexpr std::pair<uint32_t, std::string_view> propertyAliases[] = {
    {propPresentValue, "pv"},
    {propObjectName, "name"},
};

// Written by hand: a change to objectTypes must be repeated here.
constexpr std::string_view typeHint =
    "(ai, ao, av, bi, bo, bv, msi, mso, msv, dev, or TYPE:INSTANCE)";

Result<uint32_t> parseInstance(std::string_view text) {
  const auto instance = parseUint(text, 10, 32);
  if (!instance || *instance > maxInstance) {
    return fail(errorf("instance must be 0-{} (got {})", maxInstance, quote(text)));
  }
  return static_cast<uint32_t>(*instance);
}

// `end` is where the type text stops. A colon there demands a number, so "ai:3" is refused
// although "ai3" is valid; without one the text must be a short name.
Result<uint16_t> parseType(std::string_view object, size_t end) {
  const std::string_view text = object.substr(0, end);
  if (end < object.size() && object[end] == ':') {
    const auto number = parseUint(text, 10, 16);
    if (!number || *number > maxObjectType) {
      return fail(errorf("object type must be 0-{} (got {})", maxObjectType, quote(text)));
    }
    return static_cast<uint16_t>(*number);
  }
  const auto type = objectTypeByShortCode(text);
  if (!type) return fail(errorf("unknown object type {} {}", quote(text), typeHint));
  return *type;
}

// "unknown property "presnt-value" (did you mean present-value?)".
Error unknownProperty(std::string_view text) {
  std::string_view best;
  size_t bestDistance = 3;  // more edits than this is another word
  for (const auto& [number, name] : propertyNames) {
    const size_t d = editDistance(text, name, {.swaps = true, .limit = bestDistance});
    if (d < bestDistance) {
      best = name;
      bestDistance = d;
    }
  }
  if (!best.empty()) return errorf("unknown property {} (did you mean {}?)", quote(text), best);
  return errorf(
      "unknown property {} (a name such as present-value, pv, name, units, or a number "
      "0-{})",
      quote(text), maxProperty);
}

Result<uint32_t> parseProperty(std::string_view text) {
  if (const auto named = propertyByName(text)) return *named;
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    const auto number = parseUint(text, 10, 32);
    if (!number || *number > maxProperty) {
      return fail(errorf("property must be 0-{} (got {})", maxProperty, quote(text)));
    }
    return static_cast<uint32_t>(*number);
  }
  return fail(unknownProperty(text));
}

// "priority-array[8]": the property and its array index.
Result<std::pair<uint32_t, int64_t>> parsePropertyIndex(std::string_view text) {
  const size_t open = text.find('[');
  if (open == std::string_view::npos) return std::pair{TRY(parseProperty(text)), int64_t{-1}};
  if (!text.ends_with(']'))
    return fail(errorf("array index must end with ] (got {})", quote(text)));
  const std::string_view index = text.substr(open + 1, text.size() - open - 2);
  const auto number = parseUint(index, 10, 32);
  if (!number || index.empty() || index.find_first_not_of("0123456789") != std::string_view::npos) {
    return fail(errorf("array index must be 0-4294967295 (got {})", quote(index)));
  }
  return std::pair{TRY(parseProperty(text.substr(0, open))), static_cast<int64_t>(*number)};
}

}  // namespace

Result<ObjectRef> ParseObjectRef(std::string_view text) {
  const size_t dot = text.find('.');
  const std::string_view object = text.substr(0, dot);
  const std::string_view property = dot == std::string_view::npos ? "" : text.substr(dot + 1);

  // TYPE:INSTANCE, or a short name followed by the instance's first digit.
  const size_t colon = object.find(':');
  const size_t typeEnd =
      colon != std::string_view::npos ? colon : object.find_first_of("0123456789");
  const size_t end = std::min(typeEnd, object.size());
  ObjectRef ref{.type = TRY(parseType(object, end)),
                .instance = TRY(parseInstance(object.substr(
                    std::min(end + (colon != std::string_view::npos ? 1 : 0), object.size()))))};
  if (property.empty()) {
    ref.property = propPresentValue;
  } else {
    std::tie(ref.property, ref.arrayIndex) = TRY(parsePropertyIndex(property));
  }
  return ref;
}

// Type 5 gives "bv", and type 20, which is not in the table, gives "type20". That fallback is for
// display: ParseObjectRef does not accept it.
std::string shortCodeOrType(uint16_t objectType) {
  for (const auto& [type, name] : objectTypes) {
    if (type == objectType) return std::string(name);
  }
  return fmt::format("type{}", objectType);
}

// The match is exact, case included: "AI" finds nothing.
std::optional<uint16_t> objectTypeByShortCode(std::string_view code) {
  for (const auto& [type, name] : objectTypes) {
    if (name == code) return type;
  }
  return std::nullopt;
}

std::optional<uint32_t> propertyByName(std::string_view name) {
  for (const auto& [property, n] : propertyAliases) {
    if (n == name) return property;
  }
  for (const auto& [property, n] : propertyNames) {
    if (n == name) return property;
  }
  return std::nullopt;
}

std::optional<std::string_view> propertyName(uint32_t property) {
  for (const auto& [p, name] : propertyNames) {
    if (p == property) return name;
  }
  return std::nullopt;
}

// Writes the object part in the form ParseObjectRef reads: type 0 with instance 3 gives "ai3",
// type 20 with instance 7 gives "20:7".
std::string objectText(uint16_t objectType, uint32_t instance) {
  for (const auto& [type, name] : objectTypes) {
    if (type == objectType) return fmt::format("{}{}", name, instance);
  }
  return fmt::format("{}:{}", objectType, instance);
}

}  // namespace korvane::bacnet
