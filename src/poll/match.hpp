#pragma once

// Finding a data record of a decoded value, for extract rules (by the
// record's hexadecimal texts; absent extension lists matching any) and for
// profile points (by their M-Bus address; extension lists matching exactly),
// both read into byte patterns once at start-up, and the number a record
// stands for.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// A profile point's pattern, or why its address is none (said at each reading).
struct ProfilePoint {
  std::string name;
  std::string what;  // "profile \"heat\" point \"energy\"", as warnings name it
  Result<RecordPattern> pattern;
};

// An M-Bus profile with its points' patterns, ready for every reading.
struct ProfileRules {
  profile::Profile profile;
  std::vector<ProfilePoint> points;  // in the order of profile.Points
};

ProfileRules profileRules(profile::Profile prof);

// The first record the pattern matches, or nullopt.
std::optional<proto::RecordView> matchRecord(std::span<const proto::RecordView> records,
                                             const RecordPattern& pattern);

// The byte of exactly two hexadecimal digits (either case).
std::optional<uint8_t> hexByte(std::string_view text);

// The number a record holds: its integer or real value. A record without one
// (a value the meter marked as an error, a text, nothing) is an error saying
// why, never a number made up for it.
Result<double> recordNumber(const proto::RecordView& record);

}  // namespace korvane::poll
