#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "platform/files.hpp"
#include "platform/serial.hpp"

namespace korvane::platform {

namespace {

// A device name made of one of the serial prefixes and a number.
bool isSerialName(std::string_view name) {
  static constexpr std::array<std::string_view, 5> prefixes = {"ttyS", "ttyUSB", "ttyACM", "ttyAMA",
                                                               "rfcomm"};
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) {
    if (!name.starts_with(p) || name.size() == p.size()) return false;
    const auto digits = name.substr(p.size());
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  });
}

// The kernel creates ttyS nodes for every possible 8250 UART; those without
// hardware report the port type 0 ("unknown") and are not worth offering.
bool isPlaceholderUart(const std::string& sysClassTty, std::string_view name) {
  if (!name.starts_with("ttyS")) return false;
  const auto type = readFile(sysClassTty + "/" + std::string(name) + "/type");
  return type && (*type == "0" || *type == "0\n");
}

}  // namespace

std::vector<std::string> listSerialPortsIn(const std::string& dev, const std::string& sysClassTty) {
  std::vector<std::string> ports;
  if (const auto entries = readDir(dev)) {
    for (const auto& e : *entries) {
      if (e.isDir || !isSerialName(e.name) || isPlaceholderUart(sysClassTty, e.name)) continue;
      ports.push_back(dev + "/" + e.name);
    }
  }
  const std::string byId = dev + "/serial/by-id";
  if (const auto links = readDir(byId)) {
    for (const auto& e : *links) ports.push_back(byId + "/" + e.name);
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

std::vector<std::string> listSerialPorts() {
  return listSerialPortsIn("/dev", "/sys/class/tty");
}

}  // namespace korvane::platform
