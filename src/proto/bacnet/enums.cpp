/*
 * Turns the numbers in decoded BACnet values into words, for enumerated values, for single bits of
 * bit strings and for object types. The two lookups by property switch on the property number to
 * pick a list, and at() then finds the entry and checks the range; units are the exception and go
 * through findUnit. An answer of nullopt means either that the property has no list here or that
 * its list has no name for the number. Nothing here changes at run time, so calls can come in any
 * order.
 */
#include "proto/bacnet/enums.hpp"

#include <span>

#include "proto/bacnet/units.hpp"
#include "proto/objectref.hpp"

namespace korvane::bacnet {

namespace {

using Names = std::span<const std::string_view>;

// Each list is indexed by the number it names.
constexpr std::string_view objectTypes[] = {
    "analog-input",
    "analog-output",
    "analog-value",
    "binary-input",
    "binary-output",
    "binary-value",
    "calendar",
    "command",
    "device",
    "event-enrollment",
    "file",
    "group",
    "loop",
    "multi-state-input",
    "multi-state-output",
    "notification-class",
    "program",
    "schedule",
    "averaging",
    "multi-state-value",
    "trend-log",
    "life-safety-point",
    "life-safety-zone",
    "accumulator",
    "pulse-converter",
    "event-log",
    "global-group",
    "trend-log-multiple",
    "load-control",
    "structured-view",
    "access-door",
    "timer",
    "access-credential",
    "access-point",
    "access-rights",
    "access-user",
    "access-zone",
    "credential-data-input",
    "network-security",
    "bitstring-value",
    "characterstring-value",
    "date-pattern-value",
    "date-value",
    "datetime-pattern-value",
    "datetime-value",
    "integer-value",
    "large-analog-value",
    "octetstring-value",
    "positive-integer-value",
    "time-pattern-value",
    "time-value",
    "notification-forwarder",
    "alert-enrollment",
    "channel",
    "lighting-output",
    "binary-lighting-output",
    "network-port",
    "elevator-group",
    "escalator",
    "lift",
};

// 0 is inactive and 1 is active; a 2 is past the end and gets no name.
constexpr std::string_view binaryPV[] = {"inactive", "active"};
constexpr std::string_view eventStates[] = {"normal",     "fault",     "offnormal",
                                            "high-limit", "low-limit", "life-safety-alarm"};
// The position is the code, so communication-failure has to stay at index 12 and member-fault at
// 13; dropping an entry above them would rename both.
constexpr std::string_view reliabilities[] = {
    "no-fault-detected",
    "no-sensor",
    "over-range",
    "under-range",
    "open-loop",
    "shorted-loop",
    "no-output",
    "unreliable-other",
    "process-error",
    "multi-state-fault",
    "configuration-error",
    "",
    "communication-failure",
    "member-fault",
};
constexpr std::string_view polarities[] = {"normal", "reverse"};
constexpr std::string_view segmentations[] = {"segmented-both", "segmented-transmit",
                                              "segmented-receive", "no-segmentation"};
constexpr std::string_view systemStatuses[] = {
    "operational",          "operational-read-only", "download-required",
    "download-in-progress", "non-operational",       "backup-in-progress",
};
constexpr std::string_view notifyTypes[] = {"alarm", "event", "ack-notification"};

// This list and the two after it are indexed by bit position, not by value, so several of their
// names can apply to one bit string at once.
constexpr std::string_view statusFlags[] = {"in-alarm", "fault", "overridden", "out-of-service"};
constexpr std::string_view transitions[] = {"to-offnormal", "to-fault", "to-normal"};
constexpr std::string_view limitEnable[] = {"low-limit-enable", "high-limit-enable"};

// Properties by number.
constexpr uint32_t propAckedTransitions = 0, propAlarmValue = 6, propEventEnable = 35,
                   propEventState = 36, propFeedbackValue = 40, propLimitEnable = 52,
                   propNotifyType = 72, propObjectType = 79, propPolarity = 84,
                   propProtocolObjectTypesSupported = 96, propReliability = 103,
                   propRelinquishDefault = 104, propSegmentationSupported = 107,
                   propSystemStatus = 112;

// In objectTypes 3, 4 and 5 are binary-input, binary-output and binary-value.
// binary-lighting-output comes much later in that list and does not count as binary here.
bool isBinary(uint16_t type) {
  return type >= 3 && type <= 5;
}

// Compares the full 64-bit number before indexing, so a huge value cannot wrap round to a valid
// entry. An empty entry counts as unnamed, which lets a list keep a gap without moving the names
// after it.
std::optional<std::string_view> at(Names names, uint64_t i) {
  if (i >= names.size() || names[i].empty()) return std::nullopt;
  return names[i];
}

}  // namespace

std::optional<std::string_view> objectTypeName(uint32_t type) {
  return at(objectTypes, type);
}

std::optional<std::string_view> enumName(PropertyOf where, uint64_t value) {
  switch (where.property) {
    case propUnits:
      if (const Unit* u = findUnit(value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0)) {
        return u->name;
      }
      return std::nullopt;
    case propObjectType:
      return at(objectTypes, value);
    // What a number means in these properties depends on the kind of object. A relinquish-default
    // of 1 on object type 4 becomes "active", while the same 1 on type 1, an analog output, gives
    // nullopt.
    case propPresentValue:
    case propPriorityArray:
    case propRelinquishDefault:
    case propAlarmValue:
    case propFeedbackValue:
      if (isBinary(where.objectType)) return at(binaryPV, value);
      return std::nullopt;
    case propEventState:
      return at(eventStates, value);
    case propReliability:
      return at(reliabilities, value);
    case propPolarity:
      return at(polarities, value);
    case propSegmentationSupported:
      return at(segmentations, value);
    case propSystemStatus:
      return at(systemStatuses, value);
    case propNotifyType:
      return at(notifyTypes, value);
    default:
      return std::nullopt;
  }
}

std::optional<std::string_view> bitName(PropertyOf where, size_t bit) {
  switch (where.property) {
    case propStatusFlags:
      return at(statusFlags, bit);
    case propEventEnable:
    case propAckedTransitions:
      return at(transitions, bit);
    case propLimitEnable:
      return at(limitEnable, bit);
    // Bit n stands for object type n, so the list of types serves unchanged, and a type added
    // there gets its bit name too.
    case propProtocolObjectTypesSupported:
      return at(objectTypes, bit);
    default:
      return std::nullopt;
  }
}

}  // namespace korvane::bacnet
