#include "proto/modbus/merge.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "proto/modbus/pdu.hpp"

namespace korvane::modbus {

namespace {

bool isBitFunction(uint8_t fc) {
  return fc == 1 || fc == 2;
}

// Requests in the order of the first address each answers.
void orderByFirstItem(std::vector<BatchRequest>& reqs) {
  std::ranges::sort(reqs, {}, [](const BatchRequest& r) { return r.items.front(); });
}

}  // namespace

std::string BatchRequest::key() const {
  return fmt::format("fc{} {}+{}", range.fc, range.addr, range.count);
}

std::vector<BatchRequest> splitRequest(const BatchRequest& req, std::span<const Range> items) {
  std::vector<BatchRequest> out;
  for (size_t i : req.items) {
    auto same = std::ranges::find(out, items[i], &BatchRequest::range);
    if (same == out.end()) {
      out.push_back({items[i], {i}});
    } else {
      same->items.push_back(i);
    }
  }
  return out;
}

std::vector<BatchRequest> planRequests(std::span<const Range> items, uint16_t gap,
                                       const std::set<std::string>& refused) {
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](size_t a, size_t b) {
    if (items[a].fc != items[b].fc) return items[a].fc < items[b].fc;
    return items[a].addr < items[b].addr;
  });

  std::vector<BatchRequest> merged;
  for (size_t i : order) {
    const Range& item = items[i];
    if (!merged.empty()) {
      Range& cur = merged.back().range;
      const uint32_t end = std::max(cur.end(), item.end());
      if (cur.fc == item.fc && item.addr <= cur.end() + gap &&
          end - cur.addr <= maxReadCount(cur.fc)) {
        cur.count = static_cast<uint16_t>(end - cur.addr);
        merged.back().items.push_back(i);
        continue;
      }
    }
    merged.push_back({item, {i}});
  }

  std::vector<BatchRequest> out;
  for (BatchRequest& req : merged) {
    std::ranges::sort(req.items);
    if (refused.contains(req.key())) {
      std::ranges::move(splitRequest(req, items), std::back_inserter(out));
    } else {
      out.push_back(std::move(req));
    }
  }
  orderByFirstItem(out);
  return out;
}

std::vector<uint8_t> sliceReply(const Range& req, const Range& item,
                                std::span<const uint8_t> data) {
  const size_t offset = item.addr - req.addr;
  if (!isBitFunction(req.fc)) {
    const auto from = data.subspan(std::min(2 * offset, data.size()));
    const auto part = from.first(std::min(size_t{2} * item.count, from.size()));
    return {part.begin(), part.end()};
  }
  std::vector<uint8_t> bits((item.count + 7) / 8);
  for (size_t b = 0; b < item.count; ++b) {
    const size_t at = offset + b;
    if (at / 8 < data.size() && ((data[at / 8] >> (at % 8)) & 1) != 0) {
      bits[b / 8] = static_cast<uint8_t>(bits[b / 8] | (1U << (b % 8)));
    }
  }
  return bits;
}

}  // namespace korvane::modbus
