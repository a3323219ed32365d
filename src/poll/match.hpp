#pragma once

// Finding a data record of a decoded value, for extract rules (by the
// record's hexadecimal texts, absent extension lists matching any) and for
// profile points (by bytes, extension lists matching exactly), and the
// number a record stands for.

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

// The first record the rule matches, or nullopt.
std::optional<proto::RecordView> matchRecord(const proto::RecordSet& records,
                                             const ExtractConf& rule);

// The first record with exactly these bytes, or nullopt.
std::optional<proto::RecordView> matchProfileRecord(const proto::RecordSet& records, uint8_t dif,
                                                    std::span<const uint8_t> dife, uint8_t vif,
                                                    std::span<const uint8_t> vife);

// The byte of exactly two hexadecimal digits (either case).
std::optional<uint8_t> hexByte(std::string_view text);

// Same length and every text reads as the byte at its position.
bool hexByteSliceEqual(std::span<const std::string> texts, std::span<const uint8_t> bytes);

// The number a record holds: its integer or real value. A record without one
// (a value the meter marked as an error, a text, nothing) is an error saying
// why, never a number made up for it.
Result<double> recordNumber(const proto::RecordView& record);

}  // namespace korvane::poll
