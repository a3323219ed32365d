#include "cmd/scan/mbus_output.hpp"

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "cmd/output.hpp"
#include "platform/serial_settings.hpp"
#include "proto/device_uri.hpp"
#include "proto/mbus/link_uri.hpp"

namespace korvane::cmd {

namespace {

// How the scan talked: "2400 8E1" on a serial line, the gateway otherwise.
std::string lineOf(const std::string& text) {
  const auto uri = proto::DeviceURI::Parse(text);
  if (!uri || uri->Scheme() != "mbus+rtu") return "through the gateway";
  return "at " + platform::formatSettings(mbus::serialParams(*uri));
}

// Finding nothing is an answer; it says what was tried (`searched`, and
// the wait per `step`), and what to try next.
std::string noneText(const MBusScanOptions& opt, std::string_view searched, std::string_view step,
                     std::string_view firstTip) {
  const std::string uri = shellQuote(opt.uri);
  return fmt::format(
      "No M-Bus devices found {} on {} ({}, {} per {}).\n"
      "\n"
      "Troubleshooting:\n"
      "  - {}\n"
      "  - Try --timeout 2s for slow devices\n",
      searched, uri, lineOf(opt.uri), formatDuration(opt.timeout), step,
      fmt::format(fmt::runtime(firstTip), uri));
}

std::string primaryNoneText(const MBusScanOptions& opt) {
  return noneText(opt, fmt::format("at primary addresses {}-{}", opt.from, opt.to), "address",
                  "Check wiring and power\n"
                  "  - Verify serial settings (baud/parity) with: korvane diagnose {} --address "
                  "<addr>");
}

std::string secondaryNoneText(const MBusScanOptions& opt) {
  return noneText(opt, fmt::format("via secondary scan of mask {}", asciiUpper(opt.mask)), "probe",
                  "Try primary scan first: korvane scan {}\n"
                  "  - Verify serial settings (baud/parity)");
}

Result<std::string> primaryJSON(const std::vector<PrimaryScanHit>& hits) {
  return json::writeIndented([&hits](json::Writer& w) {
    w.beginArray();
    for (const PrimaryScanHit& h : hits) {
      w.beginObject();
      w.member("address", h.Address);
      if (h.Collision) w.member("collision", true);
      w.member("duration_ms", h.DurationMs);
      w.endObject();
    }
    w.endArray();
  });
}

std::string primaryTable(const std::vector<PrimaryScanHit>& hits, const std::string& uri) {
  std::string out = fmt::format("Found {} M-Bus device(s):\n\n", hits.size());
  out +=
      "┌─────────┬───────────┬──────────┐\n"
      "│ Address │ Status    │ Duration │\n"
      "├─────────┼───────────┼──────────┤\n";
  for (const PrimaryScanHit& h : hits) {
    out += fmt::format("│  {:3}    │ {:<9} │ {:5}ms  │\n", h.Address,
                       h.Collision ? "COLLISION" : "OK", h.DurationMs);
  }
  out += "└─────────┴───────────┴──────────┘\n";
  const std::string quoted = shellQuote(mbusCanonicalURI(uri));
  out += "\nNext steps:\n  Read a device:\n";
  bool anyCollision = false;
  for (const PrimaryScanHit& h : hits) {
    anyCollision = anyCollision || h.Collision;
    if (!h.Collision) out += fmt::format("    korvane cat {} mbus/{}\n", quoted, h.Address);
  }
  if (anyCollision) {
    out += fmt::format(
        "\n  Resolve collisions with secondary scan:\n    korvane scan {} --secondary\n", quoted);
  }
  return out;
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
    out += fmt::format("  korvane cat {} mbus/sec:{}\n", quoted, formatSecAddr(h));
  }
  return out;
}

template <class Hit, class ToJSON, class ToTable, class NoneText>
Result<> report(const ScanOutcome<Hit>& outcome, const MBusScanOptions& opt, std::ostream& out,
                ToJSON toJSON, ToTable toTable, NoneText noneText) {
  Result<> written;
  if (opt.output.json) {
    if (!outcome.stopped || !outcome.hits.empty()) {
      written = writeOutput(out, TRY(toJSON(outcome.hits)) + "\n");
    }
  } else if (!outcome.hits.empty()) {
    written = writeOutput(out, toTable(outcome.hits, opt.uri));
  } else if (!outcome.stopped) {
    written = writeOutput(out, noneText(opt));
  }
  if (outcome.stopped) return fail(*outcome.stopped);
  return written;
}

}  // namespace

Result<> reportPrimaryScan(const ScanOutcome<PrimaryScanHit>& outcome, const MBusScanOptions& opt,
                           std::ostream& out) {
  return report(outcome, opt, out, primaryJSON, primaryTable, primaryNoneText);
}

Result<> reportSecondaryScan(const ScanOutcome<SecondaryScanHit>& outcome,
                             const MBusScanOptions& opt, std::ostream& out) {
  return report(outcome, opt, out, secondaryJSON, secondaryTable, secondaryNoneText);
}

}  // namespace korvane::cmd
