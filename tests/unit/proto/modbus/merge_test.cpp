#include "proto/modbus/merge.hpp"

#include <gtest/gtest.h>

namespace korvane::modbus {
namespace {

using Bytes = std::vector<uint8_t>;

// "fc3 100+10 [0 1]" per request, in order.
std::vector<std::string> plan(const std::vector<Range>& items, uint16_t gap,
                              const std::set<std::string>& refused = {}) {
  std::vector<std::string> out;
  for (const BatchRequest& r : planRequests(items, gap, refused)) {
    std::string s = r.key() + " [";
    for (size_t i : r.items) s += (s.back() == '[' ? "" : " ") + std::to_string(i);
    out.push_back(s + "]");
  }
  return out;
}

using Plan = std::vector<std::string>;

TEST(PlanRequests, NeighboursOfOneTableShareARequestWithinTheLimits) {
  // Ten u16 at 100-109, five f32be at 200-208, five s16 at 220, 221, 223, 225, 226.
  std::vector<Range> meter;
  for (uint16_t a = 100; a < 110; ++a) meter.push_back({3, a, 1});
  for (uint16_t a = 200; a < 210; a += 2) meter.push_back({3, a, 2});
  for (uint16_t a : {220, 221, 223, 225, 226}) meter.push_back({3, a, 1});
  EXPECT_EQ(plan(meter, 0).size(), 5u);
  EXPECT_EQ(plan(meter, 1).size(), 3u);

  const struct {
    std::vector<Range> items;
    uint16_t gap;
    Plan want;
  } cases[] = {
      // Overlapping and repeated ranges: one request, each address its own item.
      {{{3, 10, 2}, {3, 11, 1}, {3, 10, 2}}, 0, {"fc3 10+2 [0 1 2]"}},
      // Tables never mix; the order is that of each request's first address.
      {{{4, 5, 1}, {3, 5, 1}, {4, 6, 1}}, 0, {"fc4 5+2 [0 2]", "fc3 5+1 [1]"}},
      // A gap of two registers needs merge_gap 2.
      {{{3, 0, 1}, {3, 3, 1}}, 1, {"fc3 0+1 [0]", "fc3 3+1 [1]"}},
      {{{3, 0, 1}, {3, 3, 1}}, 2, {"fc3 0+4 [0 1]"}},
      // 125 registers at most, 2000 bits.
      {{{3, 0, 100}, {3, 100, 25}, {3, 125, 1}}, 0, {"fc3 0+125 [0 1]", "fc3 125+1 [2]"}},
      {{{1, 0, 1999}, {1, 1999, 1}, {1, 2000, 8}}, 0, {"fc1 0+2000 [0 1]", "fc1 2000+8 [2]"}},
      // A range beyond the limit is asked alone, so that it fails alone.
      {{{3, 0, 1}, {3, 1, 200}}, 0, {"fc3 0+1 [0]", "fc3 1+200 [1]"}},
      // Unsorted input; the last register of the table.
      {{{3, 65535, 1}, {3, 65534, 1}}, 0, {"fc3 65534+2 [0 1]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.items, c.gap), c.want) << c.want.front();
}

TEST(PlanRequests, ARefusedMergeIsAskedAsItsDistinctRanges) {
  const std::vector<Range> items = {{3, 0, 1}, {3, 1, 2}, {3, 0, 1}, {3, 7, 1}};
  EXPECT_EQ(plan(items, 0), (Plan{"fc3 0+3 [0 1 2]", "fc3 7+1 [3]"}));
  EXPECT_EQ(plan(items, 0, {"fc3 0+3"}), (Plan{"fc3 0+1 [0 2]", "fc3 1+2 [1]", "fc3 7+1 [3]"}));
}

TEST(SliceReply, EachAddressGetsItsOwnRegistersOrBits) {
  const Bytes regs = {0, 1, 0, 2, 0, 3, 0, 4};
  EXPECT_EQ(sliceReply({3, 10, 4}, {3, 11, 2}, regs), (Bytes{0, 2, 0, 3}));
  EXPECT_EQ(sliceReply({3, 10, 4}, {3, 10, 1}, regs), (Bytes{0, 1}));
  // Coils 0-15 = 1 0 1 0 1 0 1 0, 1 1 0 0 0 0 0 0: the bits of coil 7 on are
  // packed again from bit 0, with no padding bit set.
  const Bytes bits = {0x55, 0x03};
  EXPECT_EQ(sliceReply({1, 0, 16}, {1, 7, 3}, bits), (Bytes{0x06}));
  EXPECT_EQ(sliceReply({1, 0, 16}, {1, 0, 9}, bits), (Bytes{0x55, 0x01}));
  EXPECT_EQ(sliceReply({2, 4, 12}, {2, 13, 2}, bits), (Bytes{0x01}));
}

}  // namespace
}  // namespace korvane::modbus
