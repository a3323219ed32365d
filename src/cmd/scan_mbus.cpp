// The M-Bus scans: the primary sweep, which pings each address of a range
// with SND_NKE, and the secondary scan, which runs the wildcard search and
// finds every meter even where several share a primary address.

#include "cmd/scan_mbus.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "cli/command_line.hpp"
#include "cmd/close_on_exit.hpp"
#include "cmd/mbus_open.hpp"
#include "cmd/output.hpp"
#include "cmd/scan.hpp"
#include "proto/mbus/ascii_case.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

// These bounds serve as the defaults of --from and --to and as the limits runPrimaryScan checks.
// The flag help and the range error spell out 1-250 themselves, so they must change along with
// them. A higher last address must still fit the uint8_t that sweep casts to.
constexpr int64_t firstAddr = 1;
constexpr int64_t lastAddr = 250;
// A secondary address as hex digits: 8 for the ID, 4 for the manufacturer, 2 for the version and 2
// for the medium. The default of --mask must have this length too.
constexpr size_t maskLen = 16;

const cli::HelpText help{
    .synopsis = "<uri> [flags]",
    .about =
        "The scan mode follows the URI scheme: mbus+* (this help), modbus+*\n"
        "(unit-ID sweep), bacnet+ip (object discovery \u2014 see\n"
        "korvane scan 'bacnet+ip://\u2026' -h).\n"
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
        "  korvane scan mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E\n"
        "  korvane scan mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E --from 1 --to 10\n"
        "  korvane scan mbus+rtu:///dev/ttyUSB0 --timeout 2s --json\n"
        "  korvane scan mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E --secondary\n"
        "  korvane scan mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E --secondary --mask "
        "12345678FFFFFFFF\n",
};

// Goes to standard output only when the sweep ran to its end without a hit and JSON was not asked
// for.
constexpr std::string_view primaryNoneText =
    "No M-Bus devices found.\n"
    "\n"
    "Troubleshooting:\n"
    "  - Check wiring and power\n"
    "  - Verify serial settings (baud/parity) with: korvane diagnose --address <addr> <uri>\n"
    "  - Try --timeout 2s for slow devices\n";

constexpr std::string_view secondaryNoneText =
    "No M-Bus devices found via secondary scan.\n"
    "\n"
    "Troubleshooting:\n"
    "  - Try primary scan first: korvane scan <uri>\n"
    "  - Verify serial settings (baud/parity)\n"
    "  - Try --timeout 2s for slow devices\n";

// Filled through the flags bound in runMBusScan. The range matters to the primary scan alone and
// the mask to the secondary scan alone, and each scan checks just the options it uses.
struct ScanOptions {
  std::string uri;
  int64_t from = firstAddr;
  int64_t to = lastAddr;
  Duration timeout{};
  cli::OutputOptions output;
  std::string mask;
};

// One address where something answered. A collision is a hit as well, because devices are there
// even though their answers cannot be told apart.
struct ScanHit {
  int64_t Address = 0;
  bool Collision = false;
  int64_t DurationMs = 0;
};

// A scan's findings and, when it could not finish, why.
template <class Hit>
struct ScanOutcome {
  std::vector<Hit> hits;
  // Empty means the search ran to its end. Only then does an empty hits list mean that nothing was
  // found.
  std::optional<Error> stopped;
};

// Whole milliseconds, cut off rather than rounded: 12.9 ms gives 12.
int64_t millisSince(TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Inside single quotes, so the printed commands run as they stand whatever
// the URI holds.
std::string shellQuote(std::string_view s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string opened again: a'b becomes 'a'\''b'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The pump stops for good when the port goes away (an adapter unplugged),
// and its queue then reports why instead of waiting. A read that may not
// wait tells that apart from a line that is merely quiet. Serial lines only.
std::optional<Error> lineLost(mbus::Client& client) {
  auto byte = client.ReadAck(Context::background().withTimeout(Duration::zero()));
  // Whatever ReadAck returns as a value, a read that succeeds shows the port still works, and so
  // does a deadline that merely ran out. Any other error is the reason the line is gone. A byte
  // read here is used up, so call this only when no answer is still awaited.
  if (byte || byte.error().is(errDeadlineExceeded)) return std::nullopt;
  return byte.error();
}

Error lineLostError(const Error& cause, std::string_view where) {
  return wrapf(cause, "serial line lost {}, check the adapter and its cable", where);
}

// Writes the findings as JSON, as the table, or as the text for none, and
// then fails with why the scan stopped, if it did. What was found before it
// stopped still goes out; a scan that could not finish never claims none.
template <class Hit, class ToJSON, class ToTable>
Result<> report(const ScanOutcome<Hit>& outcome, const ScanOptions& opt, std::ostream& out,
                ToJSON toJSON, ToTable toTable, std::string_view noneText) {
  // Holds the outcome of the write instead of returning it at once, so that the reason for a
  // stopped scan can take precedence below.
  Result<> written;
  if (opt.output.json) {
    // A finished scan without hits still prints an empty array, so a reader of the JSON gets a
    // valid document. A stopped scan without hits prints nothing, because an empty array would
    // claim there are no devices.
    if (!outcome.stopped || !outcome.hits.empty()) {
      written = writeOutput(out, TRY(toJSON(outcome.hits)) + "\n");
    }
  } else if (!outcome.hits.empty()) {
    written = writeOutput(out, toTable(outcome.hits, opt.uri));
  } else if (!outcome.stopped) {
    written = writeOutput(out, noneText);
  }
  // Comes after the write, so partial findings are out before the command fails. It also hides a
  // failed write, as the lost scan is the more important news.
  if (outcome.stopped) return fail(*outcome.stopped);
  return written;
}

// --- primary scan ---

// Rewrites one progress line in place on standard error. Shorter lines
// (the hits) first blank it out, so no tail of it stays visible.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& err) : err_(err) {}
  // Does not blank the text before it, so successive texts must not get shorter. The sweep ensures
  // this by padding its numbers to three columns. The width counts bytes, which equals columns
  // only for ASCII text.
  void show(std::string text) {
    err_ << '\r' << text << std::flush;
    width_ = text.size();
  }
  void line(std::string_view text) {
    // Overwrites the progress text with as many spaces, then returns to the start of the line. The
    // text must bring its own newline, and the width goes back to 0 because nothing is left to
    // blank.
    err_ << '\r' << std::string(width_, ' ') << '\r' << text << std::flush;
    width_ = 0;
  }

 private:
  std::ostream& err_;
  size_t width_ = 0;
};

// Probes the addresses one after the other, both ends included, and keeps the hits in ascending
// order. The caller must have checked the range. Progress goes to the error stream only, so
// standard output stays free for the report.
ScanOutcome<ScanHit> sweep(mbus::Client& client, const ScanOptions& opt, std::ostream& err) {
  ScanOutcome<ScanHit> outcome;
  ProgressLine progress(err);
  const Duration gap = client.InterFrameGap();
  for (int64_t a = opt.from; a <= opt.to; ++a) {
    // Leaves the line idle for one inter-frame gap between probes. The first address has no probe
    // before it and needs no pause.
    if (a > opt.from) (void)Context::background().sleep(gap);
    if (!opt.output.quiet) {
      progress.show(
          fmt::format("  Probing {:3} / {:3} ({:3}-{:3}) ...", a, opt.to, opt.from, opt.to));
    }
    // Taken after the pause and the progress output, so the duration covers the probe alone.
    const TimePoint start = Clock::now();
    // Each address gets a fresh deadline, so a slow one takes no time from the next. The cast
    // loses nothing, as the range was held to 1-250.
    const mbus::ProbeResult result = client.ProbeAddress(
        Context::background().withTimeout(opt.timeout), static_cast<uint8_t>(a));
    const int64_t ms = millisSince(start);
    if (result == mbus::ProbeFound || result == mbus::ProbeCollision) {
      const bool collision = result == mbus::ProbeCollision;
      outcome.hits.push_back({a, collision, ms});
      if (!opt.output.quiet) {
        progress.line(fmt::format("  [{}] address {:3}\n", collision ? "COLLISION" : "FOUND", a));
      }
      // An answer already shows that the line works, so the check below is left out.
      continue;
    }
    // Silence and a failed probe both end up here, and if the line is still there the sweep just
    // moves on. If it is gone, the remaining addresses would all look empty, so the sweep ends:
    // lost at 7 after hits at 2 and 5, it returns those two and the reason.
    if (auto lost = lineLost(client)) {
      outcome.stopped = lineLostError(*lost, fmt::format("at address {}", a));
      if (!opt.output.quiet) {
        progress.line(fmt::format("  Scan stopped at address {:3}. Found {} device(s).\n\n", a,
                                  outcome.hits.size()));
      }
      return outcome;
    }
  }
  if (!opt.output.quiet) {
    progress.line(fmt::format("  Scan complete. Found {} device(s).\n\n", outcome.hits.size()));
  }
  return outcome;
}

Result<std::string> primaryJSON(const std::vector<ScanHit>& hits) {
  return json::writeIndented([&hits](json::Writer& w) {
    w.beginArray();
    for (const ScanHit& h : hits) {
      w.beginObject();
      w.member("address", h.Address);
      // Written only when true, so readers must take a missing member as false.
      if (h.Collision) w.member("collision", true);
      w.member("duration_ms", h.DurationMs);
      w.endObject();
    }
    w.endArray();
  });
}

std::string primaryTable(const std::vector<ScanHit>& hits, const std::string& uri) {
  std::string out = fmt::format("Found {} M-Bus device(s):\n\n", hits.size());
  out +=
      "┌─────────┬───────────┬──────────┐\n"
      "│ Address │ Status    │ Duration │\n"
      "├─────────┼───────────┼──────────┤\n";
  for (const ScanHit& h : hits) {
    // The padding matches the borders: 9, 11 and 10 columns. Durations have room for five digits,
    // and a longer one would push the right border out.
    out += fmt::format("│  {:3}    │ {:<9} │ {:5}ms  │\n", h.Address,
                       h.Collision ? "COLLISION" : "OK", h.DurationMs);
  }
  out += "└─────────┴───────────┴──────────┘\n";
  const std::string quoted = shellQuote(mbusCanonicalURI(uri));
  out += "\nNext steps:\n  Read a device:\n";
  bool anyCollision = false;
  for (const ScanHit& h : hits) {
    anyCollision = anyCollision || h.Collision;
    // No read command is offered for a collision, since the meters there would answer over each
    // other. One hint for the secondary scan after the loop covers them all.
    if (!h.Collision) out += fmt::format("    korvane cat {} mbus/{}\n", quoted, h.Address);
  }
  if (anyCollision) {
    out += fmt::format(
        "\n  Resolve collisions with secondary scan:\n    korvane scan {} --secondary\n", quoted);
  }
  return out;
}

Result<> runPrimaryScan(const ScanOptions& opt, const cli::Streams& streams) {
  // Checked before the port is opened, so a bad range never reaches the bus. It also ensures that
  // the sweep probes at least one address.
  if (opt.from < firstAddr || opt.to > lastAddr || opt.from > opt.to) {
    return fail(usageErrorf("--from and --to must be 1-250 with --from <= --to"));
  }
  TRY(cli::RequireTimeoutAboveZero(opt.timeout));
  const auto client = TRY(openMBus(opt.uri));
  const CloseOnExit closer(*client);

  // Both ends count: 1 to 250 is 250 addresses, which at 500 ms each gives an estimate of 125
  // seconds.
  const int64_t count = opt.to - opt.from + 1;
  if (!opt.output.quiet) {
    streams.err << fmt::format(
        "Scanning M-Bus primary addresses {}-{} on {}\n"
        "Timeout: {}/addr  |  Addresses: {}  |  Est. max: {}\n\n",
        opt.from, opt.to, opt.uri, formatDuration(opt.timeout), count,
        formatDuration(opt.timeout * count));
  }
  return report(sweep(*client, opt, streams.err), opt, streams.out, primaryJSON, primaryTable,
                primaryNoneText);
}

// --- secondary scan ---

Result<std::string> checkMask(std::string_view mask) {
  // Raised to upper case first, so a-f pass the check below and the search gets one spelling. The
  // length is counted in bytes.
  std::string upper = mbus::asciiUpper(mask);
  if (upper.size() != maskLen) {
    return fail(usageErrorf("--mask must be exactly 16 hex characters (got {})", upper.size()));
  }
  // Steps by whole characters so that the error can quote the offending one intact.
  // 123456789ABCDEé is 16 bytes long and passes the length check, but is refused here with é
  // quoted, not half of it.
  for (std::string_view rest = upper; !rest.empty();) {
    const Rune r = decodeRune(rest);
    const bool hex = (r.value >= '0' && r.value <= '9') || (r.value >= 'A' && r.value <= 'F');
    if (!hex) {
      return fail(usageErrorf("--mask must contain only hex characters 0-9, A-F (got {})",
                              quote(rest.substr(0, r.size))));
    }
    rest.remove_prefix(r.size);
  }
  return upper;
}

void printSecondaryHit(std::ostream& err, const SecondaryScanHit& h) {
  // Flushed at once, so each meter shows up while the search is still running.
  err << fmt::format("  [FOUND] {}  (primary={} ID={} MFR={} VER={} MED={} {})\n", h.SecondaryAddr,
                     h.PrimaryAddr, h.ID, h.Manufacturer, h.Version, h.Medium, h.MediumName)
      << std::flush;
}

Result<std::string> secondaryJSON(const std::vector<SecondaryScanHit>& hits) {
  return json::writeIndented([&hits](json::Writer& w) {
    w.beginArray();
    for (const SecondaryScanHit& h : hits) {
      w.beginObject();
      w.member("primary_addr", h.PrimaryAddr);
      w.member("secondary_addr", h.SecondaryAddr);
      w.member("id", h.ID);
      w.member("manufacturer", h.Manufacturer);
      w.member("version", h.Version);
      w.member("medium", h.Medium);
      w.member("medium_name", h.MediumName);
      w.endObject();
    }
    w.endArray();
  });
}

std::string secondaryTable(const std::vector<SecondaryScanHit>& hits, const std::string& uri) {
  std::string out = fmt::format("Found {} M-Bus device(s):\n\n", hits.size());
  out +=
      "┌─────────┬──────────────────┬──────────────┬──────────────┬─────────┬──────────────────────"
      "┐\n"
      "│ Primary │ Secondary Addr   │ ID           │ Manufacturer │ Version │ Medium               "
      "│\n"
      "├─────────┼──────────────────┼──────────────┼──────────────┼─────────┼──────────────────────"
      "┤\n";
  for (const SecondaryScanHit& h : hits) {
    // With code 07 and name Water the cell reads 07 (Water); without a name the code stands alone.
    const std::string medium =
        h.MediumName.empty() ? h.Medium : fmt::format("{} ({})", h.Medium, h.MediumName);
    out += fmt::format("│  {:3}    │ {} │ {:<12} │ {:<12} │ {:<7} │ {:<20} │\n", h.PrimaryAddr,
                       h.SecondaryAddr, h.ID, h.Manufacturer, h.Version, medium);
  }
  out +=
      "└─────────┴──────────────────┴──────────────┴──────────────┴─────────┴──────────────────────"
      "┘\n";
  const std::string quoted = shellQuote(mbusCanonicalURI(uri));
  out += "\nNext: read a device by secondary address with\n";
  for (const SecondaryScanHit& h : hits) {
    // Reads go by secondary address, so meters that share a primary address can still be read one
    // by one.
    out += fmt::format("  korvane cat {} mbus/sec:{}\n", quoted, formatSecAddr(h));
  }
  return out;
}

Result<> runSecondaryScan(const ScanOptions& opt, const cli::Streams& streams) {
  // The mask and the timeout are checked before the port is opened, so a typing error costs no bus
  // traffic.
  const std::string mask = TRY(checkMask(opt.mask));
  TRY(cli::RequireTimeoutAboveZero(opt.timeout));
  const auto client = TRY(openMBus(opt.uri));
  const CloseOnExit closer(*client);
  // The search gets a context without a deadline, as the number of probes depends on what answers.
  // The timeout is therefore set on the client.
  client->SetTimeout(opt.timeout);
  if (!opt.output.quiet) {
    streams.err << fmt::format("Secondary address scan on {}\nMask: {}  |  Timeout: {}/probe\n\n",
                               opt.uri, mask, formatDuration(opt.timeout));
  }

  const Context ctx = Context::background();
  client->InitSlaves(ctx);
  ScanOutcome<SecondaryScanHit> outcome;
  // Hits are stored as they come in, not taken from the search's result, so those found before a
  // failure still reach the report.
  auto searched = client->ScanSecondaryRange(ctx, 0, mask, [&](const mbus::SecondaryHit& hit) {
    outcome.hits.push_back(secondaryHitFrom(hit));
    if (!opt.output.quiet) printSecondaryHit(streams.err, outcome.hits.back());
  });
  if (!searched) {
    // A gap above zero marks a serial line, the only kind lineLost can judge. On other links, or
    // when the serial line is still there, the search's own error is reported.
    auto lost = client->InterFrameGap() > Duration::zero() ? lineLost(*client) : std::nullopt;
    outcome.stopped = lost ? lineLostError(*lost, "during the secondary scan")
                           : wrapf(searched.error(), "secondary scan");
  }
  if (!opt.output.quiet) {
    streams.err << fmt::format("\n  Scan {}. Found {} device(s).\n\n",
                               outcome.stopped ? "stopped" : "complete", outcome.hits.size());
  }
  return report(outcome, opt, streams.out, secondaryJSON, secondaryTable, secondaryNoneText);
}

}  // namespace

Result<> runMBusScan(std::span<const std::string> args, const cli::Streams& streams) {
  cli::CommandLine line("scan", help, args, streams);
  cli::FlagSet& fs = line.Flags();
  ScanOptions opt;
  bool secondary = false;
  fs.IntVar(opt.from, "from", firstAddr, "Start of primary address range (1-250)");
  fs.IntVar(opt.to, "to", lastAddr, "End of primary address range (1-250)");
  // One default serves both modes: it limits each address of the primary scan and each probe of
  // the secondary one.
  line.DefineTimeout(opt.timeout, 500ms, "Timeout per address");
  line.DefineOutput(opt.output, scanOutputHelp);
  fs.BoolVar(
      secondary, "secondary", false,
      "Secondary address scan by recursive wildcard search (finds shared primary addresses)");
  fs.StringVar(opt.mask, "mask", "FFFFFFFFFFFFFFFF",
               "Secondary address mask (16 hex chars, F=wildcard)");
  const auto operands = TRY(line.Parse());
  // No operands and no error means there is nothing left to run, so the command ends well. An
  // empty list is different: the URI was left out, which is an error.
  if (!operands) return {};
  if (operands->empty()) return fail(line.Missing("URI required"));
  opt.uri = operands->front();
  return secondary ? runSecondaryScan(opt, streams) : runPrimaryScan(opt, streams);
}

}  // namespace korvane::cmd
