// korvane-sim <device> [options]: runs one simulated device until SIGINT or
// SIGTERM. Each device prints where it listens (a loopback port or a
// pseudo-terminal path) as its first line on standard output.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "sim/devices.hpp"

namespace {

struct Device {
  const char* name;
  const char* summary;
  int (*run)(int argc, char** argv);
};

// One row per device.
constexpr Device devices[] = {
    {"modbus", "Modbus TCP and RTU device with a register map and faults", runModbusSim},
    {"mbus", "an M-Bus with meters, on a pseudo-terminal and/or a TCP gateway", runMBusSim},
    {"bacnet", "a BACnet/IP device on a loopback UDP port, with objects and faults", runBACnetSim},
    {"wmbus", "a wireless M-Bus receiver (iM871A, AMB8465) on a pty hearing meters", runWMBusSim},
};

void usage(std::FILE* out) {
  std::fputs("Usage: korvane-sim <device> [options]\n\nDevices:\n", out);
  for (const auto& d : devices) std::fprintf(out, "  %-8s %s\n", d.name, d.summary);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  // Asked for, the usage is the answer: standard output and success.
  const std::string_view first = argv[1];
  if (first == "-h" || first == "--help" || first == "help") {
    usage(stdout);
    return 0;
  }
  for (const auto& d : devices) {
    if (std::string_view(argv[1]) == d.name) return d.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "korvane-sim: unknown device \"%s\"\n", argv[1]);
  usage(stderr);
  return 2;
}
