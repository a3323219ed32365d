#pragma once

// A simulated wireless meter: it builds the telegrams a real one sends
// (link header, transport header, records of a water meter whose volume
// grows), plain or encrypted with security mode 5 or 7, and compact frames
// between full ones once asked to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "proto/wmbus/crypto.hpp"

namespace korvane::sim::wmbus {

struct MeterSpec {
  std::string id = "12345678";  // 8 digits
  std::string manufacturer = "KAM";
  uint8_t version = 0x1B;
  uint8_t type = 0x07;  // water
  int security = 0;     // 0, 5 or 7
  korvane::wmbus::AESKey key{};
  bool compact = false;  // every second telegram a compact frame
  char format = 'A';     // the frame format of what is written with its CRCs
  int repeat = 1;        // each telegram sent this many times, as meters do
};

// "id=12345678,security=5,key=<32 hex>,compact,format=B,mfr=KAM,type=07,repeat=2".
Result<MeterSpec> parseMeter(std::string_view text);

class Meter {
 public:
  explicit Meter(MeterSpec spec) : spec_(std::move(spec)) {}
  // The next telegram from its L field, without link CRCs.
  std::vector<uint8_t> next();
  // A new telegram (next() sends it `repeat` times).
  std::vector<uint8_t> build();
  const MeterSpec& spec() const { return spec_; }

 private:
  std::vector<uint8_t> records() const;
  std::vector<uint8_t> linkHeader() const;

  MeterSpec spec_;
  uint8_t access_ = 0;
  uint32_t counter_ = 1;     // mode 7's message counter
  uint32_t volume_ = 12345;  // litres
  uint32_t sent_ = 0;
  std::vector<uint8_t> last_;
  int repeated_ = 0;
};

}  // namespace korvane::sim::wmbus
