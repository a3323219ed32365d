#include "cmd/diagnose/report.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/text.hpp"
#include "cmd/output.hpp"

namespace korvane::cmd {

namespace {

std::string rule() {
  std::string r;
  for (int i = 0; i < 63; ++i) r += "═";
  return r + "\n";
}

void writeResult(json::Writer& w, const TestResult& r) {
  w.beginObject();
  w.key("config");
  w.beginObject();
  w.member("baud", r.Config.baud);
  w.member("parity", r.Config.parity);
  w.member("data", r.Config.data);
  w.member("stop", r.Config.stop);
  w.endObject();
  w.member("success", r.Success);
  w.member("handshake_ok", r.HandshakeOK);
  w.member("data_received", r.DataReceived);
  if (r.DataLength != 0) w.member("data_length", r.DataLength);
  w.member("duration_ms",
           static_cast<int64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(r.Duration).count()));
  if (!r.Error.empty()) w.member("error", r.Error);
  w.endObject();
}

std::string workingSection(const std::vector<TestResult>& results, int address,
                           const std::string& path) {
  std::vector<TestResult> ok;
  std::copy_if(results.begin(), results.end(), std::back_inserter(ok),
               [](const TestResult& r) { return r.Success; });
  std::stable_sort(ok.begin(), ok.end(), [](const TestResult& a, const TestResult& b) {
    if (a.Config.baud != b.Config.baud) return a.Config.baud > b.Config.baud;
    return isStandard(a.Config) && !isStandard(b.Config);
  });

  std::string s =
      "✓ WORKING CONFIGURATIONS:\n"
      "\n"
      "┌───────┬────────┬──────┬──────┬──────────────┬──────────┐\n"
      "│ Baud  │ Parity │ Data │ Stop │ Data Length  │ Duration │\n"
      "├───────┼────────┼──────┼──────┼──────────────┼──────────┤\n";
  for (const TestResult& r : ok) {
    const SerialConfig& c = r.Config;
    s += fmt::format("│ {:5} │   {:>1}    │   {:1}  │   {:1}  │ {:5} bytes  │ {:>7}  │{}\n", c.baud,
                     c.parity, c.data, c.stop, r.DataLength, roundedMs(r.Duration),
                     isStandard(c) ? " ★" : "");
  }
  const SerialConfig& best = ok.front().Config;
  const std::string uri = fmt::format("mbus+rtu://{}?baud={}&parity={}&data={}&stop={}&address={}",
                                      path, best.baud, best.parity, best.data, best.stop, address);
  s += "└───────┴────────┴──────┴──────┴──────────────┴──────────┘\n"
       "★ = EN 13757-2 standard configuration (8E1)\n"
       "\n"
       "RECOMMENDED CONFIGURATION:\n";
  s += fmt::format("  baud={} parity={} data={} stop={}\n", best.baud, best.parity, best.data,
                   best.stop);
  s += fmt::format("\nREADY-TO-USE URI:\n  {}\n\nNEXT STEPS:\n  korvane cat {} mbus/{}@ud2\n\n",
                   uri, shellQuote(uri), address);
  return s;
}

std::string partialSection(const std::vector<TestResult>& results) {
  std::string s = "⚠ PARTIAL SUCCESS CONFIGURATIONS (E5 ack received, but no data):\n\n";
  for (const TestResult& r : results) {
    if (outcomeOf(r) != Outcome::Partial) continue;
    const SerialConfig& c = r.Config;
    s += fmt::format("  baud={} parity={} data={} stop={} (duration: {})\n", c.baud, c.parity,
                     c.data, c.stop, roundedMs(r.Duration));
  }
  return s +
         "\n"
         "This indicates the device responded to link reset but not to data request.\n"
         "Possible causes:\n"
         "  - Device may not be configured to respond to REQ_UD2\n"
         "  - Device may require REQ_UD1 instead\n"
         "  - Device may be in sleep mode or needs initialization\n"
         "\n";
}

constexpr std::string_view noneSection =
    "✗ NO WORKING CONFIGURATIONS FOUND\n"
    "\n"
    "No device responded at the specified address.\n"
    "\n"
    "Troubleshooting suggestions:\n"
    "  1. Verify device is powered and connected\n"
    "  2. Check primary address is correct (try different addresses)\n"
    "  3. Check serial cable wiring (TX/RX, GND)\n"
    "  4. Try increasing timeout: --timeout 3s\n"
    "  5. Verify device supports M-Bus protocol\n"
    "\n";

std::string_view mark(const std::vector<TestResult>& results, const SerialConfig& c) {
  const auto it = std::find_if(results.begin(), results.end(),
                               [&](const TestResult& r) { return r.Config == c; });
  if (it == results.end()) return "·";
  switch (outcomeOf(*it)) {
    case Outcome::Success:
      return "✓";
    case Outcome::Partial:
      return "⚠";
    case Outcome::Fail:
      break;
  }
  return "✗";
}

// What was tested, and only that: the baud rates, parities and frames of
// the results, so one configuration asked for is one cell, not a page.
std::string matrix(const std::vector<TestResult>& results) {
  const auto tested = [&results](auto pick, const auto& all) {
    std::vector<std::decay_t<decltype(*std::begin(all))>> out;
    for (const auto& v : all) {
      const bool any = std::any_of(results.begin(), results.end(),
                                   [&](const TestResult& r) { return pick(r.Config) == v; });
      if (any) out.push_back(v);
    }
    return out;
  };
  constexpr std::string_view allParities[] = {"N", "E", "O"};
  constexpr std::pair<int64_t, int64_t> allRows[] = {{8, 1}, {8, 2}, {7, 1}, {7, 2}};
  const auto parities =
      tested([](const SerialConfig& c) { return std::string_view(c.parity); }, allParities);
  const auto rows =
      tested([](const SerialConfig& c) { return std::pair(c.data, c.stop); }, allRows);
  std::vector<int64_t> bauds;
  for (auto baud = std::rbegin(standardBauds); baud != std::rend(standardBauds); ++baud) {
    const bool any = std::any_of(results.begin(), results.end(),
                                 [&](const TestResult& r) { return r.Config.baud == *baud; });
    if (any) bauds.push_back(*baud);
  }
  std::string s =
      "DETAILED TEST MATRIX:\n"
      "\n"
      "Legend: ✓ = success, ⚠ = partial (E5 only), ✗ = no answer or error, · = not tested\n"
      "\n";
  for (const int64_t baud : bauds) {
    s += fmt::format("Baud {}:\n       ", baud);
    for (std::string_view p : parities) s += fmt::format("│  {}   ", p);
    s += "│\n";
    for (const auto& [data, stop] : rows) {
      s += fmt::format("  {}{}   ", data, stop);
      for (std::string_view p : parities) {
        s += fmt::format("│  {}   ", mark(results, {baud, std::string(p), data, stop}));
      }
      s += "│\n";
    }
    s += "\n";
  }
  return s;
}

}  // namespace

Result<> outputJSON(std::ostream& out, const std::vector<TestResult>& results, int address,
                    const std::string& path, int successes) {
  const std::string doc = TRY(json::writeIndented([&](json::Writer& w) {
    w.beginObject();
    w.member("device", path);
    w.member("primary_address", address);
    w.member("test_count", results.size());
    w.member("success_count", successes);
    w.key("results");
    w.beginArray();
    for (const TestResult& r : results) writeResult(w, r);
    w.endArray();
    w.endObject();
  }));
  return writeOutput(out, doc + "\n");
}

Result<> outputHuman(std::ostream& out, const std::vector<TestResult>& results, int address,
                     const std::string& path, int successes) {
  std::string s =
      "\n" + rule() + "                    DIAGNOSTIC RESULTS                         \n" + rule();
  s += fmt::format(
      "Device:          {}\nPrimary Address: {}\nTests Run:       {}\nSuccessful:      {}\n\n",
      path, address, results.size(), successes);
  auto any = [&](Outcome o) {
    return std::any_of(results.begin(), results.end(),
                       [o](const TestResult& r) { return outcomeOf(r) == o; });
  };
  if (any(Outcome::Success)) {
    s += workingSection(results, address, path);
  } else if (any(Outcome::Partial)) {
    s += partialSection(results);
  } else {
    s += noneSection;
  }
  s += matrix(results) + rule();
  return writeOutput(out, s);
}

}  // namespace korvane::cmd
