#pragma once

// Compact frames (CI 0x79): between full telegrams a meter may send only
// its data bytes, behind a format signature (the CRC over the DIF/VIF bytes
// of its full telegram's records) and a CRC over the records they stand
// for. The formats are learned from the full telegrams heard in this run.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace korvane::wmbus {

class CompactFormats {
 public:
  // Remembers the format of a full telegram's record data for `meter`.
  void learn(const std::string& meter, std::span<const uint8_t> records);
  // The record data a compact frame's `data` stands for. nullopt when the
  // signature has not been learned for `meter`; an error when the data does
  // not fit the format or its CRC does not check.
  std::optional<Result<std::vector<uint8_t>>> expand(const std::string& meter, uint16_t signature,
                                                     uint16_t recordsCRC,
                                                     std::span<const uint8_t> data) const;
  size_t size() const { return formats_.size(); }

 private:
  // The DIF/VIF bytes of each record, in order.
  using Format = std::vector<std::vector<uint8_t>>;
  std::map<std::pair<std::string, uint16_t>, Format> formats_;
};

// The format signature and the records CRC of a full telegram's record data,
// as a compact frame of it carries them.
std::pair<uint16_t, uint16_t> compactSignature(std::span<const uint8_t> records);

}  // namespace korvane::wmbus
