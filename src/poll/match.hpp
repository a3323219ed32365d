#pragma once

// Finding a data record of a decoded value, for extract rules (by the
// record's hexadecimal texts; absent extension lists matching any) and for
// M-Bus profile points (by their M-Bus address; extension lists matching
// exactly), both read into byte patterns once at start-up, and the number a
// record or a decoded value stands for.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "poll/config.hpp"
#include "profile/profile.hpp"
#include "proto/client.hpp"

namespace korvane::poll {

// The bytes a record must have.
struct RecordPattern {
  std::optional<uint8_t> dif;                // nullopt: any DIF
  std::optional<std::vector<uint8_t>> dife;  // nullopt: any DIFEs
  uint8_t vif = 0;
  std::optional<std::vector<uint8_t>> vife;  // nullopt: any VIFEs
  // False when a text the rule sets is no byte: no record matches it.
  bool bytes = true;
};

RecordPattern recordPattern(const ExtractConf& rule);

// An extract rule with its pattern, ready for every reading.
struct ExtractRule {
  ExtractConf conf;
  RecordPattern pattern;
};

std::vector<ExtractRule> extractRules(std::span<const ExtractConf> confs);

// Where a profile point is read: in an M-Bus profile the pattern of its
// record in the meter's frame, or why its address is none (said at each
// reading); in a BACnet profile the address of its own it is read at.
struct ProfilePoint {
  std::string name;
  std::string what;  // "profile \"heat\" point \"energy\"", as warnings name it
  std::variant<Result<RecordPattern>, proto::ReadSpec> where;
};

// A profile with its points ready for every reading.
struct ProfileRules {
  profile::Profile profile;
  std::vector<ProfilePoint> points;  // in the order of profile.Points

  // Each point is an address of its own (BACnet objects), not a record of
  // one reading (an M-Bus frame).
  bool pointsAreAddresses() const { return profile.Device.Protocol == "bacnet"; }
};

// Fails only for a BACnet point whose address is none.
Result<ProfileRules> profileRules(profile::Profile prof);

// The first record the pattern matches, or nullopt.
std::optional<proto::RecordView> matchRecord(std::span<const proto::RecordView> records,
                                             const RecordPattern& pattern);

// The byte of exactly two hexadecimal digits (either case).
std::optional<uint8_t> hexByte(std::string_view text);

// The number a record holds: its integer or real value. A record without one
// (a value the meter marked as an error, a text, nothing) is an error saying
// why, never a number made up for it.
Result<double> recordNumber(const proto::RecordView& record);

// The number a decoded value holds: an integer, a real, a boolean as 1 or 0,
// an enumeration's value; any other is an error saying what it is.
Result<double> decodedNumber(const proto::Decoded& decoded);

}  // namespace korvane::poll
