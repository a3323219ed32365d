#pragma once

// The output forms of the M-Bus scans on standard output: JSON, the table
// with the commands to run next, or the text for none found.

#include <ostream>

#include "cmd/scan/mbus_scans.hpp"
#include "cmd/scan/mbus_text.hpp"

namespace korvane::cmd {

// Write the findings in the form the options ask for, then fail with why
// the scan stopped, if it did. What was found before it stopped still goes
// out; a scan that could not finish never claims none.
Result<> reportPrimaryScan(const ScanOutcome<PrimaryScanHit>& outcome, const MBusScanOptions& opt,
                           std::ostream& out);
Result<> reportSecondaryScan(const ScanOutcome<SecondaryScanHit>& outcome,
                             const MBusScanOptions& opt, std::ostream& out);

}  // namespace korvane::cmd
