// The M-Bus primary sweep: pings each address of a range with SND_NKE and
// tells one meter from several answering at once.

#include <chrono>

#include "base/duration.hpp"
#include "cmd/close_on_exit.hpp"
#include "cmd/factory.hpp"
#include "cmd/mbus_open.hpp"
#include "cmd/scan/mbus_output.hpp"
#include "cmd/scan/mbus_scans.hpp"
#include "cmd/scan/progress.hpp"

namespace korvane::cmd {

namespace {

int64_t millisSince(TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

ScanOutcome<PrimaryScanHit> sweep(mbus::Client& client, const MBusScanOptions& opt,
                                  const cli::Streams& streams) {
  ScanOutcome<PrimaryScanHit> outcome;
  ProgressLine progress(streams.err, streams.errTerminal.isTerminal);
  const Duration gap = client.InterFrameGap();
  for (int64_t a = opt.from; a <= opt.to; ++a) {
    if (a > opt.from) {
      discardResult(Context::background().sleep(gap), "the background context never ends early");
    }
    if (!opt.output.quiet) {
      progress.show(
          fmt::format("  Probing {:3} / {:3} ({:3}-{:3}) ...", a, opt.to, opt.from, opt.to));
    }
    const TimePoint start = Clock::now();
    const mbus::ProbeResult result = client.ProbeAddress(
        Context::background().withTimeout(opt.timeout), static_cast<uint8_t>(a));
    const int64_t ms = millisSince(start);
    if (result == mbus::ProbeFound || result == mbus::ProbeCollision) {
      const bool collision = result == mbus::ProbeCollision;
      outcome.hits.push_back({a, collision, ms});
      if (!opt.output.quiet) {
        progress.line(fmt::format("  [{}] address {:3}\n", collision ? "COLLISION" : "FOUND", a));
      }
      continue;
    }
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

}  // namespace

Result<> runMBusPrimaryScan(const MBusScanOptions& opt, const cli::Streams& streams) {
  if (opt.from < firstPrimary || opt.to > lastPrimary || opt.from > opt.to) {
    return fail(usageErrorf("--from and --to must be 1-250 with --from <= --to"));
  }
  TRY(cli::RequireTimeoutAboveZero(opt.timeout));
  const auto client = TRY(openMBus(TRY(parseDeviceURI(opt.uri))));
  const CloseOnExit closer(*client);

  const int64_t count = opt.to - opt.from + 1;
  if (!opt.output.quiet) {
    streams.err << fmt::format(
        "Scanning M-Bus primary addresses {}-{} on {}\n"
        "Timeout: {}/addr  |  Addresses: {}  |  Est. max: {}\n\n",
        opt.from, opt.to, opt.uri, formatDuration(opt.timeout), count,
        formatDuration(opt.timeout * count));
  }
  return reportPrimaryScan(sweep(*client, opt, streams), opt, streams.out);
}

}  // namespace korvane::cmd
