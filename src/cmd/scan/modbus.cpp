// The Modbus unit scan: probes every unit identifier of a range on one
// serial port, or behind one TCP gateway or RTU-over-TCP converter, and
// reports which ones answer.

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "cli/command_line.hpp"
#include "cmd/close_on_exit.hpp"
#include "cmd/output.hpp"
#include "cmd/scan/progress.hpp"
#include "cmd/scan/scan.hpp"
#include "proto/modbus/client.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

constexpr int64_t firstUnit = 1;
constexpr int64_t lastUnit = 247;

const cli::HelpText help{
    .synopsis = "<modbus-uri> [flags]",
    .about =
        "Modbus presence scan (modbus+rtu, modbus+tcp, modbus+rtu+tcp):\n"
        "  Sends a Read Holding (addr=0, count=1) request to each unit ID in the\n"
        "  given range. Any valid response (including exceptions) marks the unit\n"
        "  as present; a gateway's \"path unavailable\" or \"target failed to\n"
        "  respond\" (exceptions 10, 11) counts as no unit. Keeps the serial port\n"
        "  or the connection open for the full sweep. Each unit found is asked\n"
        "  for its identification (43/14): vendor, product code, revision.\n",
    .examples =
        "  korvane scan 'modbus+rtu:///dev/ttyUSB0?baud=9600&parity=N'\n"
        "  korvane scan 'modbus+rtu:///dev/ttyS1?baud=19200&parity=E' --from 1 --to 32\n"
        "  korvane scan 'modbus+rtu:///dev/ttyUSB0?baud=9600&parity=N' --timeout 100ms --json\n"
        "  korvane scan modbus+tcp://192.168.1.10:502 --from 1 --to 20 --timeout 300ms\n"
        "  korvane scan modbus+rtu+tcp://192.168.1.20:4001 --timeout 200ms\n",
};

constexpr std::string_view noneFoundText =
    "No Modbus devices found.\n"
    "\n"
    "Troubleshooting:\n"
    "  - Check wiring, termination, and bias resistors\n"
    "  - Verify baud/parity/data/stop match the device\n"
    "  - Increase --timeout (e.g. 200ms) for slow devices\n";

struct ScanOptions {
  int64_t from = firstUnit;
  int64_t to = lastUnit;
  Duration timeout{};
  cli::OutputOptions output;
};

struct ModbusHit {
  int64_t Unit = 0;
  bool BadFrame = false;
  int64_t DurationMs = 0;
  modbus::IdentObjects Ident{};  // when the unit answers device identification
};

// Its vendor name, product code and revision, the objects scan shows.
modbus::IdentObjects basicObjects(const modbus::IdentObjects& all) {
  modbus::IdentObjects basic;
  for (const auto& o : all) {
    if (o.first <= 2) basic.push_back(o);
  }
  return basic;
}

Result<std::string> hitsJSON(const std::vector<ModbusHit>& hits) {
  return json::writeIndented([&hits](json::Writer& w) {
    w.beginArray();
    for (const ModbusHit& h : hits) {
      w.beginObject();
      w.member("unit", h.Unit);
      for (const auto& [id, text] : basicObjects(h.Ident)) {
        w.escapedKey(modbus::identObjectName(id));
        w.value(text);
      }
      if (h.BadFrame) w.member("bad_frame", true);
      w.member("duration_ms", h.DurationMs);
      w.endObject();
    }
    w.endArray();
  });
}

// "Acme Meters AM-200 2.1".
std::string deviceText(const ModbusHit& h) {
  std::string out;
  for (const auto& o : basicObjects(h.Ident)) out += (out.empty() ? "" : " ") + o.second;
  return out;
}

std::string hitsTable(const std::vector<ModbusHit>& hits) {
  // A Device column when a unit told what it is.
  size_t width = 0;
  for (const ModbusHit& h : hits) width = std::max(width, deviceText(h).size());
  const auto rule = [&](std::string_view l, std::string_view m, std::string_view r) {
    std::string line = fmt::format("{}──────{}───────────{}──────────", l, m, m);
    if (width > 0) line += fmt::format("{}{}", m, fmt::format("{:─^{}}", "", width + 2));
    return line + std::string(r) + "\n";
  };
  std::string out = fmt::format("Found {} Modbus device(s):\n\n", hits.size());
  out += rule("┌", "┬", "┐");
  out += "│ Unit │ Status    │ Duration │";
  out += width > 0 ? fmt::format(" {:<{}} │\n", "Device", width) : "\n";
  out += rule("├", "┼", "┤");
  for (const ModbusHit& h : hits) {
    out += fmt::format("│ {:3}  │ {:<9} │ {:5}ms  │", h.Unit, h.BadFrame ? "BAD CRC" : "OK",
                       h.DurationMs);
    out += width > 0 ? fmt::format(" {:<{}} │\n", deviceText(h), width) : "\n";
  }
  out += rule("└", "┴", "┘");
  return out;
}

// Probes each unit of the range in turn, showing progress unless quiet.
std::vector<ModbusHit> sweep(modbus::Client& client, const ScanOptions& opt,
                             ProgressLine& progress) {
  std::vector<ModbusHit> hits;
  for (int64_t unit = opt.from; unit <= opt.to; ++unit) {
    if (!opt.output.quiet) progress.show(fmt::format("  Probing {:3} / {:3} ...", unit, opt.to));
    const auto start = Clock::now();
    const Context ctx = Context::background().withTimeout(opt.timeout + 200ms);
    const modbus::ProbeStatus status =
        client.ProbeUnit(ctx, static_cast<uint8_t>(unit), opt.timeout);
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (status == modbus::ProbeStatus::NoAnswer) continue;
    const bool bad = status == modbus::ProbeStatus::BadFrame;
    hits.push_back({unit, bad, ms, {}});
    if (!bad) {
      const Context identCtx = Context::background().withTimeout(4 * opt.timeout + 200ms);
      if (auto ident = client.IdentifyUnit(identCtx, static_cast<uint8_t>(unit))) {
        hits.back().Ident = std::move(*ident);
      }
    }
    if (opt.output.quiet) continue;
    progress.line(fmt::format("  [{}] unit {:3}\n", bad ? "BAD CRC" : "FOUND", unit));
  }
  return hits;
}

}  // namespace

Result<> runModbusScan(std::span<const std::string> args, const cli::Streams& streams) {
  cli::CommandLine line("scan", help, args, streams);
  ScanOptions opt;
  line.Flags().IntVar(opt.from, "from", firstUnit, "Start of unit-ID range (1-247)");
  line.Flags().IntVar(opt.to, "to", lastUnit, "End of unit-ID range (1-247)");
  line.DefineTimeout(opt.timeout, 50ms, "Read timeout per unit ID");
  line.DefineOutput(opt.output, scanOutputHelp);
  const auto operands = TRY(line.Parse());
  if (!operands) return {};
  if (operands->empty()) return fail(line.Missing("URI required"));
  const std::string& uri = operands->front();
  // A URI that does not parse is reported where it is opened.
  const auto device = proto::DeviceURI::Parse(uri);
  if (device && !device->Scheme().starts_with("modbus+")) {
    return fail(
        usageErrorf("modbus scan needs a modbus+rtu, modbus+tcp or modbus+rtu+tcp URI "
                    "(got {})",
                    device->Scheme()));
  }
  if (opt.from < firstUnit || opt.to > lastUnit || opt.from > opt.to) {
    return fail(usageErrorf("--from and --to must be 1-247 with --from <= --to"));
  }

  if (!device) return fail(wrapf(device.error(), "open"));
  const auto client = modbus::NewClient();
  if (auto opened = client->Open(Context::background().withTimeout(5s), *device); !opened) {
    return fail(wrapf(opened.error(), "open"));
  }
  const CloseOnExit closer(*client);

  const int64_t units = opt.to - opt.from + 1;
  if (!opt.output.quiet) {
    streams.err << fmt::format(
        "Scanning Modbus unit IDs {}-{} on {}\nTimeout: {}/unit  |  Units: {}  |  Est. max: {}\n\n",
        opt.from, opt.to, uri, formatDuration(opt.timeout), units,
        formatDuration(opt.timeout * units));
  }
  ProgressLine progress(streams.err, streams.errTerminal.isTerminal);
  const std::vector<ModbusHit> hits = sweep(*client, opt, progress);
  if (!opt.output.quiet) {
    progress.line(fmt::format("  Scan complete. Found {} device(s).\n\n", hits.size()));
  }

  if (opt.output.json) return writeOutput(streams.out, TRY(hitsJSON(hits)) + "\n");
  return writeOutput(streams.out, hits.empty() ? std::string(noneFoundText) : hitsTable(hits));
}

}  // namespace korvane::cmd
