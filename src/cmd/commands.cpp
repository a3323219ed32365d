/*
 * Maps the word a user types to the function that runs it, through one fixed table. A caller looks
 * up a row with findSubcmd, handles nullptr for an unknown word itself, and passes the row to
 * runCommand, which returns the command's own result unchanged.
 */
#include "cmd/commands.hpp"

#include <array>

namespace korvane::cmd {

namespace {

// Set a row's `run` to its run operation once src/cmd/<command>.cpp defines it.
constexpr std::array<Command, 7> table = {{
    {"cat", "<uri> <addr> [addr...]", "Read values from a Modbus/M-Bus/BACnet device", runCat},
    {"set", "<uri> <addr=value> [addr=value...]", "Write values to a Modbus device", runSet},
    {"scan", "<uri> [options]", "Discover devices (M-Bus bus, Modbus units, BACnet objects)",
     runScan},
    {"set-address", "<mbus-uri> --secondary <addr> --new-primary <N>", "Re-address an M-Bus device",
     runSetAddress},
    {"diagnose", "<uri> --address <N> [options]", "Sweep serial settings for an M-Bus device",
     runDiagnose},
    {"poll", "--config <poll.yaml> [--once] [--dry-run]",
     "Continuously poll devices and publish to NATS or MQTT", runPoll},
    {"release", "<device-path>", "Release a stuck serial port", runRelease},
}};

}  // namespace

std::span<const Command> commands() {
  return table;
}

// The parameter hides the file's own `table`, so only the rows passed in are searched. The result
// points into that span and is valid only as long as its rows are.
const Command* findSubcmd(std::string_view name, std::span<const Command> table) {
  for (const Command& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

Result<> runCommand(const Command& cmd, std::span<const std::string> args,
                    const cli::Streams& streams) {
  // Turns an empty row into an ordinary error, as calling a null function pointer would be
  // undefined behaviour.
  if (cmd.run == nullptr) return fail(errorf("{} is not available yet", cmd.name));
  return cmd.run(args, streams);
}

}  // namespace korvane::cmd
