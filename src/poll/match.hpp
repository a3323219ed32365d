#pragma once

// Finding a data record of a decoded value, for extract rules (by the
// record's hexadecimal texts, read once at start-up; absent extension lists
// matching any) and for profile points (by bytes, extension lists matching
// exactly), and the number a record stands for.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "poll/config.hpp"
#include "proto/client.hpp"

namespace korvane::poll {

// An extract rule's texts as the bytes a record must have.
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

// The first record the pattern matches, or nullopt.
std::optional<proto::RecordView> matchRecord(std::span<const proto::RecordView> records,
                                             const RecordPattern& pattern);

// The first record with exactly these bytes, or nullopt.
std::optional<proto::RecordView> matchProfileRecord(const proto::RecordSet& records, uint8_t dif,
                                                    std::span<const uint8_t> dife, uint8_t vif,
                                                    std::span<const uint8_t> vife);

// The byte of exactly two hexadecimal digits (either case).
std::optional<uint8_t> hexByte(std::string_view text);

// The number a record holds: its integer or real value. A record without one
// (a value the meter marked as an error, a text, nothing) is an error saying
// why, never a number made up for it.
Result<double> recordNumber(const proto::RecordView& record);

}  // namespace korvane::poll
