#pragma once

// A device profile: the measured points of one device model, where each sits
// in the device's data, and the values derived from them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace korvane::profile {

// The schema every profile file declares.
inline constexpr std::string_view kSchema = "korvane.profile/v1";

struct Device {
  std::string Manufacturer;
  std::string Model;
  std::string Protocol;  // "modbus", "mbus" or "bacnet"
};

// Carried for the reader of the file; nothing checks or uses it.
struct Meta {
  std::string Version;
  std::string Author;
  std::vector<std::string> References;
  std::string Generated;  // when korvane scan --profile wrote it
  bool Partial = false;   // the scan that wrote it skipped objects
};

struct Point {
  std::string Addr;  // an M-Bus matcher, a Modbus address or a BACnet object ("bacnet/av1")
  std::string Unit;  // required, except for BACnet objects without units (binary, multi-state)
  double Scale = 0;  // 0: unscaled
  std::string Dimensions;
  std::string Description;
  std::string Name{};  // the object's name on the device, where the key is not it
};

struct Derived {
  std::string Function;
  std::vector<std::string> Inputs;  // point keys or other derived names
  std::string Unit;
  std::string Dimensions;
  std::string Description;
};

// One resolved value; Value is 0 when Err is set.
struct Sample {
  std::string Key;
  double Value = 0;
  std::string Unit;
  std::optional<korvane::Error> Err;
};

struct Profile {
  std::string Schema;
  profile::Device Device;
  std::optional<profile::Meta> Meta;
  std::map<std::string, Point> Points;
  std::map<std::string, profile::Derived> Derived;
  std::string Name;                       // from the file name
  std::vector<std::string> DerivedOrder;  // every derived name once, inputs first

  // Turns measured point values (by point key, unscaled) into samples: the
  // scaled points, then the derived values in DerivedOrder. Never fails as a
  // whole; each sample carries its own error.
  std::vector<Sample> Resolve(const std::map<std::string, double>& measured) const;
};

}  // namespace korvane::profile
