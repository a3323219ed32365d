#pragma once

// One simulated meter: its addresses, the line settings it talks at, and the
// variable-data answer (RSP_UD, CI 72) it sends to REQ_UD2 and REQ_UD1.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "platform/serial_settings.hpp"
#include "sim/mbus_records.hpp"
#include "sim/mbus_wire.hpp"

namespace korvane::sim::mbus {

// How a meter is set up on the command line or in a meter file.
struct MeterConfig {
  uint8_t primary = 0;
  uint32_t id = 0;  // the 8 decimal digits as a number
  std::optional<uint16_t> mfr;
  std::optional<uint8_t> version;
  std::optional<uint8_t> medium;
  Profile profile = Profile::Heat;
  Bytes frame;  // a captured long frame that replaces the profile's answer
  // The line settings the meter talks at; unset ones accept any.
  std::optional<int> baud;
  std::optional<platform::StopBits> stopBits;
  bool noData = false;             // acknowledges, but never answers a data request
  int telegrams = 1;               // telegrams of one answer; all but the last end with DIF 1F
  bool endless = false;            // every telegram ends with DIF 1F
  std::optional<uint8_t> answerA;  // the A field of its answers, when not its own address
  bool keepsAddress = false;       // acknowledges a new primary address, but keeps its own
};

// The 8-byte secondary address of a selection: id (BCD, least significant
// byte first), manufacturer (little endian), version, medium.
using SecondaryMask = std::span<const uint8_t, 8>;

class Meter {
 public:
  // Checks a captured frame and takes the identity the meter lacks from it.
  // Error text (without the meter's name): "frame is not a long frame".
  static Result<Meter> make(const MeterConfig& config);

  uint8_t primary() const { return primary_; }
  void setPrimary(uint8_t a) { primary_ = a; }
  bool selected() const { return selected_; }
  void setSelected(bool s) { selected_ = s; }
  bool noData() const { return noData_; }
  bool keepsAddress() const { return keepsAddress_; }

  // True when the meter understands a master talking at these settings.
  bool hears(const platform::SerialSettings& line) const;
  // True when the selection mask names this meter: F nibbles of the id,
  // FFFF of the manufacturer and FF of version and medium are wildcards.
  bool matches(SecondaryMask mask) const;

  // The RSP_UD long frame answering request `c`; `uptime` drives the
  // meter's counters, `now` its clock. The frame count bit of `c` picks the
  // telegram: toggled since the last request, the next one; unchanged, the
  // same one again.
  Bytes answer(uint8_t c, std::chrono::seconds uptime, std::chrono::system_clock::time_point now);
  // SND_NKE: the next data request gets the first telegram.
  void resetLink();

 private:
  Meter() = default;

  uint8_t primary_ = 0;
  uint32_t id_ = 0;
  uint16_t mfr_ = 0;
  uint8_t version_ = 0;
  uint8_t medium_ = 0;
  Profile profile_ = Profile::Heat;
  Bytes frame_;
  std::optional<int> baud_;
  std::optional<platform::StopBits> stopBits_;
  bool noData_ = false;
  bool keepsAddress_ = false;
  bool selected_ = false;
  uint8_t access_ = 0;
  int telegrams_ = 1;
  bool endless_ = false;
  std::optional<uint8_t> answerA_;
  int telegram_ = 0;  // the telegram the last request got
  std::optional<bool> lastFcb_;
};

// The id as it goes on the wire: 4 BCD bytes, least significant first.
std::array<uint8_t, 4> bcdID(uint32_t id);
// "ABC" as the manufacturer code ((A-64)<<10 | (B-64)<<5 | (C-64)); nullopt
// unless exactly three letters A-Z (either case).
std::optional<uint16_t> mfrCode(std::string_view letters);

}  // namespace korvane::sim::mbus
