// diagnose: finds the serial settings at which an M-Bus meter answers, by a
// sweep over baud rate, parity, data and stop bits on one locked port.

#include "base/duration.hpp"
#include "cli/command_line.hpp"
#include "cmd/commands.hpp"
#include "cmd/diagnose/report.hpp"
#include "cmd/diagnose/sweep.hpp"
#include "cmd/factory.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

const cli::HelpText help{
    .synopsis = "<mbus-rtu-uri> --address <N> [flags]",
    .about =
        "Sweep all serial configurations (baud/parity/data/stop) to find working\n"
        "M-Bus RTU settings. Locks the serial port for the full test duration.\n",
    .examples =
        "  korvane diagnose mbus+rtu:///dev/ttyUSB0 --address 7\n"
        "  korvane diagnose mbus+rtu:///dev/ttyUSB0 --address 7 --first\n"
        "  korvane diagnose mbus+rtu:///dev/ttyUSB0 --address 7 --baud 2400 --json\n"
        "  korvane diagnose mbus+rtu:///dev/ttyUSB0 --address 1 --timeout 2s -q\n",
};

struct DiagnoseOptions {
  int64_t address = 0;
  int64_t baud = 0;
  std::string parity;
  int64_t data = 0;
  int64_t stop = 0;
  Duration timeout{};
  bool first = false;
  cli::OutputOptions output;
};

// The serial device path of the URI, or the usage error that says what is wrong.
Result<std::string> devicePath(const std::string& text) {
  const proto::DeviceURI uri = TRY(parseDeviceURI(text));
  if (uri.Scheme() != "mbus+rtu") {
    return fail(usageErrorf("diagnose currently only supports mbus+rtu (got {})", uri.Scheme()));
  }
  return uri.Path();
}

}  // namespace

Result<> runDiagnose(std::span<const std::string> args, const cli::Streams& streams) {
  cli::CommandLine line("diagnose", help, args, streams);
  cli::FlagSet& fs = line.Flags();
  DiagnoseOptions opt;
  fs.IntVar(opt.address, "address", 0, "M-Bus primary address (1-250, required)");
  fs.IntVar(opt.baud, "baud", 0,
            "Test only specific baud rate (optional, tests all if not specified)");
  fs.StringVar(opt.parity, "parity", "",
               "Test only specific parity: N, E, or O (optional, tests all if not specified)");
  fs.IntVar(opt.data, "data", 0,
            "Test only specific data bits: 7 or 8 (optional, tests all if not specified)");
  fs.IntVar(opt.stop, "stop", 0,
            "Test only specific stop bits: 1 or 2 (optional, tests all if not specified)");
  fs.BoolVar(opt.first, "first", false,
             "Stop at the first configuration that works (common settings are tried first)");
  line.DefineTimeout(opt.timeout, 500ms, "Timeout per test attempt (e.g. 1.5s, 500ms)");
  line.DefineOutput(opt.output,
                    {.json = "Output results as JSON",
                     .quiet = "Suppress progress output (stderr)",
                     .quietAlias = "Suppress progress output (stderr) - alias for --quiet"});
  const auto operands = TRY(line.Parse());
  if (!operands) return {};
  if (opt.address < 1 || opt.address > 250) {
    return fail(usageErrorf("--address must be between 1 and 250"));
  }
  if (operands->empty()) return fail(line.Missing("URI required"));
  const std::string path = TRY(devicePath(operands->front()));
  // Without time to answer every test fails, and the report would blame the meter.
  if (opt.timeout <= Duration::zero()) return fail(usageErrorf("--timeout must be positive"));

  const auto configs = buildTestConfigs(opt.baud, opt.parity, opt.data, opt.stop);
  const SweepOptions sweep{.path = path,
                           .address = static_cast<int>(opt.address),
                           .timeout = opt.timeout,
                           .quiet = opt.output.quiet,
                           .stopAtFirst = opt.first};
  if (!opt.output.quiet) {
    streams.err << fmt::format(
        "Testing M-Bus device at primary address {} on {}...\n"
        "Timeout: {} per attempt\n"
        "Testing {} configuration(s)\n"
        "\n⚠ The serial port will be LOCKED for the entire test duration.\n"
        "  Other applications cannot access {} until diagnostics complete.\n"
        "  Press Ctrl+C to abort and release the port.\n\n",
        sweep.address, path, formatDuration(opt.timeout), configs.size(), path);
  }
  auto swept = runTestsWithLockedPort(newMBusSweepPort(), configs, sweep, streams.err);
  if (!swept) return fail(wrapf(swept.error(), "diagnostic tests failed"));

  if (opt.output.json) {
    return outputJSON(streams.out, swept->results, sweep.address, path, swept->successes);
  }
  return outputHuman(streams.out, swept->results, sweep.address, path, swept->successes);
}

}  // namespace korvane::cmd
