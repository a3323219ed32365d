#pragma once

// Device discovery: a Who-Is to a host (a device, a router or a broadcast
// address), every I-Am heard within the listening window, each device
// listed once, and then each device's name, model and vendor.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "platform/netaddr.hpp"
#include "proto/bacnet_address.hpp"
#include "proto/device_uri.hpp"

namespace korvane::bacnet {

struct FoundDevice {
  uint32_t Instance = 0;
  platform::Ipv4Addr Address{};       // where its I-Am came from (its router's, behind one)
  std::optional<NetAddress> Route{};  // network and MAC behind the router
  uint32_t VendorID = 0;
  uint32_t MaxAPDU = 0;
  uint32_t Segmentation = 0;
  // Read after the listening window; empty when the device did not say.
  std::string Name{}, Model{}, Vendor{};

  // The URI that reads this device.
  std::string URI(std::string_view scheme) const;
  void writeJSON(json::Writer& w) const;
};

struct DeviceList {
  std::vector<FoundDevice> Devices{};  // by instance
  // What did not go as it should: a device heard from two addresses, one
  // whose names could not be read, I-Ams past the most a list takes.
  std::vector<std::string> Notes{};

  void writeJSON(json::Writer& w) const;
};

// The most devices a list holds; a flood of I-Ams beyond it is counted.
inline constexpr size_t maxListedDevices = 10000;

// Sends Who-Is to the host of `uri` (all devices, or device=LOW-HIGH),
// listens for `listen`, then reads the names of each device heard. The
// error is the Who-Is's own failure; single devices only add notes.
Result<DeviceList> DiscoverDevices(const Context& ctx, const proto::DeviceURI& uri,
                                   Duration listen);

// "no-segmentation" for 3, or the number.
std::string segmentationName(uint32_t segmentation);

}  // namespace korvane::bacnet
