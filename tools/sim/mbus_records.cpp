#include "sim/mbus_records.hpp"

#include <ctime>
#include <initializer_list>

namespace korvane::sim::mbus {

namespace {

// Appends records: DIF (with DIFEs), VIF (with VIFEs), then the value as a
// little-endian integer of the length the DIF names.
class Records {
 public:
  void add(std::initializer_list<uint8_t> header, uint64_t value) {
    out_.insert(out_.end(), header.begin(), header.end());
    static constexpr int lengths[] = {0, 1, 2, 3, 4, 0, 6, 8};
    const int n = lengths[*header.begin() & 0x07];
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

// DIF 32-bit integer, VIF date and time (type F).
constexpr std::initializer_list<uint8_t> dateTimeHeader = {0x04, 0x6D};

std::tm localTime(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

// Type F: minute, hour, day, month and the year within the century, packed
// as EN 13757-3 lays them out.
uint32_t typeF(const std::tm& tm) {
  const auto year = static_cast<uint32_t>(tm.tm_year % 100);
  return static_cast<uint32_t>(tm.tm_min) | static_cast<uint32_t>(tm.tm_hour) << 8 |
         static_cast<uint32_t>(tm.tm_mday) << 16 | (year & 0x07) << 21 |
         static_cast<uint32_t>(tm.tm_mon + 1) << 24 | (year >> 3) << 28;
}

// Type G: the first of January of this year (the meters' due date).
uint16_t dueDate(const std::tm& tm) {
  const auto year = static_cast<uint16_t>(tm.tm_year % 100);
  return static_cast<uint16_t>(1 | (year & 0x07) << 5 | 1 << 8 | (year >> 3) << 12);
}

Bytes heat(uint64_t t, const std::tm& now) {
  // 500 l/h heated by 24.92 K: 1.163 kWh per m³ and K gives 14.491 kW.
  constexpr uint64_t flowLitresPerHour = 500;
  constexpr uint64_t powerW = 14491;
  Records r;
  r.add({0x04, 0x06}, 28504 + powerW * t / 3'600'000);            // energy, kWh
  r.add({0x04, 0x14}, 109'371 + flowLitresPerHour * t / 36'000);  // volume, 10 l
  r.add({0x44, 0x06}, 27'316);                                    // energy at the due date, kWh
  r.add({0x42, 0x6C}, dueDate(now));                              // the due date (storage 1)
  r.add({0x02, 0x59}, 7012);                                      // flow temperature, 0.01 °C
  r.add({0x02, 0x5D}, 4520);                                      // return temperature, 0.01 °C
  r.add({0x02, 0x61}, 2492);                                      // difference, 0.01 K
  r.add({0x04, 0x2B}, powerW);                                    // power, W
  r.add({0x04, 0x3B}, flowLitresPerHour);                         // volume flow, l/h
  r.add(dateTimeHeader, typeF(now));
  return r.take();
}

Bytes water(uint64_t t, const std::tm& now) {
  constexpr uint64_t flowLitresPerHour = 120;
  Records r;
  r.add({0x04, 0x13}, 123'456 + flowLitresPerHour * t / 3600);  // volume, l
  r.add({0x02, 0x3B}, flowLitresPerHour);                       // volume flow, l/h
  r.add({0x44, 0x13}, 98'765);                                  // volume at the due date, l
  r.add({0x42, 0x6C}, dueDate(now));                            // the due date (storage 1)
  r.add(dateTimeHeader, typeF(now));
  return r.take();
}

Bytes electricity(uint64_t t, const std::tm& now) {
  constexpr uint64_t phaseW[] = {1234, 1187, 1259};
  constexpr uint64_t totalW = phaseW[0] + phaseW[1] + phaseW[2];
  Records r;
  r.add({0x04, 0x03}, 1'234'567 + totalW * t / 3600);  // energy import, Wh
  r.add({0x04, 0x2B}, totalW);                         // power, W
  // Phases as subunits 1 to 3: the subunit bit of the first and second DIFE.
  r.add({0x84, 0x40, 0x2B}, phaseW[0]);
  r.add({0x84, 0x80, 0x40, 0x2B}, phaseW[1]);
  r.add({0x84, 0xC0, 0x40, 0x2B}, phaseW[2]);
  r.add({0x82, 0x40, 0xFD, 0x48}, 2301);  // voltages, 0.1 V
  r.add({0x82, 0x80, 0x40, 0xFD, 0x48}, 2298);
  r.add({0x82, 0xC0, 0x40, 0xFD, 0x48}, 2310);
  r.add(dateTimeHeader, typeF(now));
  return r.take();
}

}  // namespace

uint8_t profileMedium(Profile p) {
  switch (p) {
    case Profile::Heat:
      return 0x04;
    case Profile::Water:
      return 0x07;
    case Profile::Electricity:
      return 0x02;
  }
  return 0x00;
}

Bytes profileRecords(Profile p, std::chrono::seconds uptime,
                     std::chrono::system_clock::time_point now) {
  const auto t = static_cast<uint64_t>(uptime.count());
  const std::tm tm = localTime(now);
  switch (p) {
    case Profile::Heat:
      return heat(t, tm);
    case Profile::Water:
      return water(t, tm);
    case Profile::Electricity:
      return electricity(t, tm);
  }
  return {};
}

}  // namespace korvane::sim::mbus
