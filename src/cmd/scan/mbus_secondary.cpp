// The M-Bus secondary scan: the wildcard search over selection frames,
// which finds every meter even where several share a primary address.

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "base/text.hpp"
#include "cmd/close_on_exit.hpp"
#include "cmd/factory.hpp"
#include "cmd/mbus_open.hpp"
#include "cmd/scan/mbus_output.hpp"
#include "cmd/scan/mbus_scans.hpp"
#include "cmd/scan/progress.hpp"

namespace korvane::cmd {

namespace {

constexpr size_t maskLen = 16;

Result<std::string> checkMask(std::string_view mask) {
  std::string upper = asciiUpper(mask);
  if (upper.size() != maskLen) {
    return fail(usageErrorf("--mask must be exactly 16 hex characters (got {})", upper.size()));
  }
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

std::string hitLine(const SecondaryScanHit& h) {
  return fmt::format("  [FOUND] {}  (primary={} ID={} MFR={} VER={} MED={} {})\n", h.SecondaryAddr,
                     h.PrimaryAddr, h.ID, h.Manufacturer, h.Version, h.Medium, h.MediumName);
}

}  // namespace

Result<> runMBusSecondaryScan(const MBusScanOptions& opt, const cli::Streams& streams) {
  const std::string mask = TRY(checkMask(opt.mask));
  TRY(cli::RequireTimeoutAboveZero(opt.timeout));
  const auto client = TRY(openMBus(TRY(parseDeviceURI(opt.uri))));
  const CloseOnExit closer(*client);
  client->SetTimeout(opt.timeout);
  if (!opt.output.quiet) {
    streams.err << fmt::format("Secondary address scan on {}\nMask: {}  |  Timeout: {}/probe\n\n",
                               opt.uri, mask, formatDuration(opt.timeout));
  }

  const Context ctx = Context::background();
  client->InitSlaves(ctx);
  ScanOutcome<SecondaryScanHit> outcome;
  // A search takes minutes: how far it got, every probe.
  ProgressLine progress(streams.err, streams.errTerminal.isTerminal);
  const TimePoint start = Clock::now();
  size_t probes = 0;
  const auto showProgress = [&] {
    ++probes;
    if (opt.output.quiet) return;
    progress.show(fmt::format(
        "  Searching: {} probes, {} meter(s) found, {} elapsed", probes, outcome.hits.size(),
        formatDuration(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start))));
  };
  auto searched = client->ScanSecondaryRange(
      ctx, 0, mask,
      [&](const mbus::SecondaryHit& hit) {
        outcome.hits.push_back(secondaryHitFrom(hit));
        if (!opt.output.quiet) progress.line(hitLine(outcome.hits.back()));
      },
      showProgress);
  if (!searched) {
    auto lost = client->InterFrameGap() > Duration::zero() ? lineLost(*client) : std::nullopt;
    outcome.stopped = lost ? lineLostError(*lost, "during the secondary scan")
                           : wrapf(searched.error(), "secondary scan");
  }
  if (!opt.output.quiet) {
    progress.line(fmt::format("\n  Scan {}. Found {} device(s) in {} probes.\n\n",
                              outcome.stopped ? "stopped" : "complete", outcome.hits.size(),
                              probes));
  }
  return reportSecondaryScan(outcome, opt, streams.out);
}

}  // namespace korvane::cmd
