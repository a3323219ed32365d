// The M-Bus form of `scan`: its options and help; the option --secondary
// picks the secondary search over the primary sweep.

#include "cmd/scan/mbus_scans.hpp"
#include "cmd/scan/scan.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

const cli::HelpText help{
    .synopsis = "<uri> [flags]",
    .about =
        "The scan mode follows the URI scheme: mbus+* (this help), modbus+*\n"
        "(unit-ID sweep), bacnet+ip (object discovery \u2014 see\n"
        "korvane scan 'bacnet+ip://\u2026' -h), wmbus+* (the wireless meters\n"
        "heard \u2014 see korvane scan 'wmbus+rtu://\u2026' -h).\n"
        "\n"
        "M-Bus:\n"
        "\n"
        "Primary scan (default):\n"
        "  Pings each address in the range with SND_NKE. Fast, shows which\n"
        "  addresses have a device.\n"
        "\n"
        "Secondary scan (--secondary):\n"
        "  Recursive wildcard search using selection frames. Discovers the full\n"
        "  secondary address of every device on the bus, even when multiple\n"
        "  devices share the same primary address.\n",
    .examples =
        "  korvane scan 'mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E'\n"
        "  korvane scan 'mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E' --from 1 --to 10\n"
        "  korvane scan mbus+rtu:///dev/ttyUSB0 --timeout 2s --json\n"
        "  korvane scan 'mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E' --secondary\n"
        "  korvane scan 'mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E' --secondary --mask "
        "12345678FFFFFFFF\n",
};

}  // namespace

Result<> runMBusScan(std::span<const std::string> args, const cli::Streams& streams) {
  cli::CommandLine line("scan", help, args, streams);
  cli::FlagSet& fs = line.Flags();
  MBusScanOptions opt;
  bool secondary = false;
  fs.IntVar(opt.from, "from", firstPrimary, "Start of primary address range (1-250)");
  fs.IntVar(opt.to, "to", lastPrimary, "End of primary address range (1-250)");
  line.DefineTimeout(opt.timeout, 500ms, "Timeout per address");
  line.DefineOutput(opt.output, scanOutputHelp);
  fs.BoolVar(
      secondary, "secondary", false,
      "Secondary address scan by recursive wildcard search (finds shared primary addresses)");
  fs.StringVar(opt.mask, "mask", "FFFFFFFFFFFFFFFF",
               "Secondary address mask (16 hex chars, F=wildcard)");
  const auto operands = TRY(line.Parse());
  if (!operands) return {};
  if (operands->empty()) return fail(line.Missing("URI required"));
  opt.uri = operands->front();
  return secondary ? runMBusSecondaryScan(opt, streams) : runMBusPrimaryScan(opt, streams);
}

}  // namespace korvane::cmd
