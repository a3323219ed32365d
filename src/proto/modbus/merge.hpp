#pragma once

// Which requests read a batch of addresses: the addresses of one table that
// overlap, touch or lie at most a gap apart share one request, up to what one
// request may ask for, and each address takes its own part of the reply.
// Pure functions: the client sends the requests and hands back the replies.

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace korvane::modbus {

// What one address reads: the read function, and the first register or bit
// and how many.
struct Range {
  uint8_t fc = 0;
  uint16_t addr = 0;
  uint16_t count = 0;
  uint32_t end() const { return uint32_t{addr} + count; }
  bool operator==(const Range&) const = default;
};

// One request of a batch and the addresses (indices into the batch) it answers.
struct BatchRequest {
  Range range{};
  std::vector<size_t> items{};
  // "fc3 100+10": names the request among those a device refused.
  std::string key() const;
  bool operator==(const BatchRequest&) const = default;
};

// The requests for `items`, in the order of the first address each answers.
// Ranges of one function whose gap is at most `gap` registers or bits are
// merged as long as the request stays within maxReadCount; a merge whose key
// is in `refused` is asked as its distinct ranges instead.
std::vector<BatchRequest> planRequests(std::span<const Range> items, uint16_t gap,
                                       const std::set<std::string>& refused);

// The distinct ranges of a request's addresses, each a request of its own.
std::vector<BatchRequest> splitRequest(const BatchRequest& req, std::span<const Range> items);

// The reply data of `item` inside the reply data of `req` (whose range
// holds it): its registers' bytes, or its bits packed again from the first.
std::vector<uint8_t> sliceReply(const Range& req, const Range& item, std::span<const uint8_t> data);

}  // namespace korvane::modbus
