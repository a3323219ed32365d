// set: writes address-value pairs to one device, one at a time, and
// confirms each write.

#include "base/text.hpp"
#include "cmd/close_on_exit.hpp"
#include "cmd/commands.hpp"
#include "cmd/oneshot.hpp"
#include "cmd/output.hpp"
#include "proto/addr.hpp"
#include "proto/bacnet/client.hpp"
#include "proto/modbus/client.hpp"

namespace korvane::cmd {

namespace {

const cli::HelpText help{
    .synopsis = "<uri> <addr=value> [addr=value...]",
    .about =
        "Write values to a Modbus or BACnet device.\n"
        "\n"
        "Value format: KIND/ADDR[@FORMAT]=VALUE\n"
        "  VALUE can be a number or an expression (e.g. 4000*0.1)\n"
        "  BACnet: bacnet/OBJECT[.PROPERTY]=VALUE writes with WriteProperty at\n"
        "  --priority (1-16) and reads the property back; null relinquishes.\n",
    .examples =
        "  korvane set 'modbus+tcp://10.0.0.1:502?unit=1' holding/10@u16=1234\n"
        "  korvane set 'modbus+rtu:///dev/ttyUSB0?baud=9600&unit=1' holding/10@u16=1234\n"
        "  korvane set 'modbus+tcp://10.0.0.1:502?unit=1' coil/0=on\n"
        "  korvane set 'modbus+tcp://10.0.0.1:502?unit=1' coil/0:3=101\n"
        "  korvane set 'modbus+tcp://10.0.0.1:502?unit=1' holding/76:3=1,2,3 holding/55@s16=-5\n"
        "  korvane set 'bacnet+ip://192.168.20.171?device=1' bacnet/ao1=21.5 --priority 8\n"
        "  korvane set 'bacnet+ip://192.168.20.171?device=1' bacnet/ao1=null --priority 8\n",
    .notes =
        "Coil values: 1/0, true/false, on/off. A multi-coil write uses an explicit\n"
        "count and a bit string (\"101\", leftmost = first coil) or comma list (\"1,0,1\").\n"
        "Register values: a number, 0x.. hex or an expression (4000*0.1) in the\n"
        "format (u16 by default, s16, u32, f32be, ...); integer formats round halves\n"
        "away from zero, and a value outside the format's range is refused. Several\n"
        "registers take a count and one value per register or per 32-bit value\n"
        "(holding/76:3=1,2,3), written with function 16. Unit 0 is the broadcast\n"
        "address: the write goes to every unit and no reply is awaited.\n"
        "BACnet values take the property's datatype: a number for analog present\n"
        "values, active/inactive for binary ones, a whole number for multi-state\n"
        "ones, text for names, a unit's number, name or symbol for units; or say\n"
        "it: real:21.5, unsigned:3, enum:1, bool:true, string:text.\n",
};

// Checks one pair just before writing it, so that the pairs before a bad
// one are written and confirmed.
Result<> writePair(const Context& ctx, proto::Client& client, std::string_view scheme,
                   std::string_view pair, std::optional<uint8_t> priority, std::ostream& out) {
  // Splits at the first equals sign, so the value may hold more of them:
  // bacnet/ao1.description=string:a=b writes string:a=b.
  const size_t eq = pair.find('=');
  if (eq == std::string_view::npos) {
    return fail(usageErrorf("invalid pair {}, expected addr=value", quote(pair)));
  }
  const std::string_view addrText = pair.substr(0, eq);
  const std::string_view value = pair.substr(eq + 1);
  // The address must parse and then also suit the URI's scheme. Both failures count as usage
  // errors and are found before anything of this pair is sent.
  auto spec = addr::ParseReadSpec(addrText);
  if (!spec) return fail(usageError(wrapf(spec.error(), "invalid addr {}", quote(addrText))));
  if (auto fits = addr::CheckForScheme(scheme, *spec); !fits) {
    return fail(usageError(wrapf(fits.error(), "invalid addr {}", quote(addrText))));
  }
  // BACnet has its own path because WriteProperty takes the priority and returns the property as
  // read back, while the general Write reports only success or failure.
  if (auto* bacnet = dynamic_cast<bacnet::Client*>(&client)) {
    auto now = bacnet->WriteProperty(ctx, *spec, value, priority);
    if (!now) return fail(wrapf(now.error(), "write {}", addrText));
    // Shows the value as typed next to the one the device now reports, so a difference between
    // them is visible.
    return writeOutput(out, fmt::format("OK {} = {} (read back: {})\n", addrText, value,
                                        proto::decodedText(now->Decoded)));
  }
  if (auto written = client.Write(ctx, *spec, value); !written) {
    return fail(wrapf(written.error(), "write {}", addrText));
  }
  // Nobody replies to a broadcast, so the message must not look like a confirmed write. The cast
  // gives null for other clients, which then get the plain OK line.
  if (auto* modbus = dynamic_cast<modbus::Client*>(&client); modbus && modbus->IsBroadcast()) {
    return writeOutput(out,
                       fmt::format("OK {} = {} (broadcast, no reply expected)\n", addrText, value));
  }
  return writeOutput(out, fmt::format("OK {} = {}\n", addrText, value));
}

}  // namespace

// Takes the table of client schemes from the caller. Arguments are checked first, then the client
// is made and opened once, and all pairs go through that one connection.
Result<> runSet(std::span<const std::string> args, const cli::Streams& streams,
                std::span<const ClientScheme> schemes) {
  // 0 stands for no priority, which is why the range check below lets it through.
  int64_t priorityFlag = 0;
  const OneShotArgs parsed = TRY(
      parseOneShot("set", help, args, streams, "requires URI and at least one addr=value pair",
                   [&](cli::FlagSet& flags) {
                     flags.IntVar(priorityFlag, "priority", 0,
                                  "BACnet write priority 1-16 (default none: the device's lowest)");
                   }));
  if (parsed.help) return {};
  if (priorityFlag < 0 || priorityFlag > 16) {
    return fail(usageErrorf("invalid --priority {} (must be 1-16)", priorityFlag));
  }
  // Turns 0 into an empty optional, so that writePair passes on either no priority or one from 1
  // to 16. The cast is lossless after the check above.
  const std::optional<uint8_t> priority =
      priorityFlag == 0 ? std::nullopt : std::optional(static_cast<uint8_t>(priorityFlag));
  const proto::DeviceURI uri = TRY(parseDeviceURI(parsed.uri));
  const auto client = TRY(newClient(uri, schemes));
  // Needs the client object to know the protocol, but runs before Open, so a misplaced --priority
  // is refused before the connection is made. Without it the flag would be silently ignored, as
  // writePair uses it for BACnet only.
  if (priority && dynamic_cast<bacnet::Client*>(client.get()) == nullptr) {
    return fail(usageErrorf("--priority is for BACnet writes (got {})", uri.Scheme()));
  }
  // One context covers opening the connection and all the writes, so it is sized by the number of
  // pairs.
  const Context ctx = oneShotContext(uri, parsed.items.size());
  TRY(client->Open(ctx, uri));
  // Declared after the client, so it is destroyed first and closes a client that still exists,
  // also when a write below fails.
  const CloseOnExit closer(*client);

  for (const std::string& pair : parsed.items) {
    // The first failure ends the command and nothing is undone: if the second of three pairs
    // fails, the first stays written and the third is not tried.
    TRY(writePair(ctx, *client, uri.Scheme(), pair, priority, streams.out));
  }
  return {};
}

// The same command with the program's own table of schemes.
Result<> runSet(std::span<const std::string> args, const cli::Streams& streams) {
  return runSet(args, streams, clientSchemes());
}

}  // namespace korvane::cmd
