// The wireless M-Bus scan: listens to a receiver (or reads a file of
// telegrams) and lists every meter heard, whether its key works, and the
// telegrams of it that could not be read.

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/timestamp.hpp"
#include "cli/command_line.hpp"
#include "cmd/close_on_exit.hpp"
#include "cmd/output.hpp"
#include "cmd/scan/progress.hpp"
#include "cmd/scan/scan.hpp"
#include "platform/signals.hpp"
#include "proto/mbus_app/medium.hpp"
#include "proto/wmbus/client.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

constexpr Duration kDefaultListen = 60s;
constexpr Duration kProgressEvery = 5s;
// Meters listed at most: a flood of made-up senders is counted, not kept.
constexpr size_t kMaxMeters = 20000;

const cli::HelpText help{
    .synopsis = "<wmbus-uri> [flags]",
    .about =
        "Listens for wireless M-Bus telegrams and lists every meter heard: its ID,\n"
        "manufacturer, version, medium, link mode, security mode, whether the key\n"
        "decrypts it, the signal strength, the telegrams heard and those that could\n"
        "not be read. A receiver or a pipe is listened to for --listen (60s); a\n"
        "file is read to its end. Keys come from keys=/path (lines \"<8-digit id>\n"
        "<32 hex>\", the file readable by its owner alone).\n",
    .examples =
        "  korvane scan 'wmbus+rtu:///dev/ttyUSB0?receiver=im871a&mode=t1' --listen 5m\n"
        "  korvane scan 'wmbus+rtu:///dev/ttyUSB0?receiver=amb8465&keys=/etc/korvane/keys'\n"
        "  rtl_wmbus | korvane scan wmbus+file:///dev/stdin --listen 10m --json\n",
};

// What was heard of one sender.
struct HeardMeter {
  std::string ID;
  std::string Manufacturer;
  uint8_t Version = 0;
  std::string Medium;
  std::string Mode;
  std::string_view Security = "none";
  // Whether the key decrypts it: "works", "missing", "wrong"; empty while
  // nothing encrypted was heard.
  std::string_view Key;
  std::optional<int> RSSI;  // of the last telegram
  size_t Telegrams = 0;
  size_t Decoded = 0;
  size_t Failed = 0;         // malformed, or of a kind not read
  size_t UnknownFormat = 0;  // compact frames whose format was not heard yet
  WallTime LastSeen{};
  std::string LastError;

  void writeJSON(json::Writer& w) const {
    w.beginObject();
    w.member("id", ID);
    w.member("manufacturer", Manufacturer);
    w.member("version", Version);
    w.member("medium", Medium);
    if (!Mode.empty()) w.member("mode", Mode);
    w.member("security", Security);
    if (!Key.empty()) w.member("key", Key);
    if (RSSI) w.member("rssi_dbm", *RSSI);
    w.member("telegrams", Telegrams);
    w.member("decoded", Decoded);
    w.member("failed", Failed);
    w.member("unknown_format", UnknownFormat);
    w.member("last_seen", formatTimestampLocal(LastSeen));
    if (!LastError.empty()) w.member("last_error", LastError);
    w.endObject();
  }
};

std::string_view keyState(wmbus::Outcome o) {
  switch (o) {
    case wmbus::Outcome::NoKey:
      return "missing";
    case wmbus::Outcome::WrongKey:
      return "wrong";
    default:
      return "works";
  }
}

class Tally {
 public:
  // Counts one reception; true when its sender is new.
  bool add(const wmbus::Reception& r) {
    ++telegrams_;
    if (!r.Got) {
      ++unreadable_;
      return false;
    }
    const wmbus::Telegram& t = *r.Got;
    if (meters_.size() >= kMaxMeters && !meters_.contains(t.ID)) {
      ++unlisted_;
      return false;
    }
    auto [it, isNew] = meters_.try_emplace(t.ID);
    HeardMeter& m = it->second;
    m.ID = t.ID;
    m.Manufacturer = t.Manufacturer;
    m.Version = t.Version;
    m.Medium = mbus::decodeMedium(t.DeviceType);
    if (!r.Heard.Mode.empty()) m.Mode = r.Heard.Mode;
    if (r.Heard.RSSI) m.RSSI = r.Heard.RSSI;
    m.LastSeen = r.Heard.At;
    ++m.Telegrams;
    if (t.encrypted()) {
      m.Security = wmbus::securityName(t.Encryption);
      if (t.Result == wmbus::Outcome::Decoded || t.Result == wmbus::Outcome::NoKey ||
          t.Result == wmbus::Outcome::WrongKey) {
        m.Key = keyState(t.Result);
      }
    }
    switch (t.Result) {
      case wmbus::Outcome::Decoded:
        ++m.Decoded;
        break;
      case wmbus::Outcome::UnknownFormat:
        ++m.UnknownFormat;
        m.LastError = t.Why;
        break;
      case wmbus::Outcome::Failed:
        ++m.Failed;
        m.LastError = t.Why;
        break;
      case wmbus::Outcome::NoKey:
      case wmbus::Outcome::WrongKey:
        m.LastError = t.Why;
        break;
    }
    return isNew;
  }

  size_t meters() const { return meters_.size(); }
  size_t telegrams() const { return telegrams_; }

  Result<std::string> json(size_t rejected) const {
    return json::writeIndented([&](json::Writer& w) {
      w.beginObject();
      w.key("meters");
      w.beginArray();
      for (const auto& [id, m] : meters_) w.value(m);
      w.endArray();
      w.member("telegrams", telegrams_);
      w.member("unreadable", unreadable_);
      if (unlisted_ > 0) w.member("unlisted", unlisted_);
      w.member("rejected", rejected);
      w.endObject();
    });
  }

  std::string table(size_t rejected) const {
    std::string out;
    const auto row = [&out](std::string_view id, std::string_view mfr, std::string_view ver,
                            std::string_view medium, std::string_view mode, std::string_view sec,
                            std::string_view key, std::string_view rssi, std::string_view heard,
                            std::string_view failed, std::string_view last) {
      out +=
          fmt::format("{:<8}  {:<3}  {:>3}  {:<20}  {:<4}  {:<8}  {:<7}  {:>4}  {:>5}  {:>6}  {}\n",
                      id, mfr, ver, medium, mode, sec, key, rssi, heard, failed, last);
    };
    row("ID", "MFR", "VER", "MEDIUM", "MODE", "SECURITY", "KEY", "RSSI", "HEARD", "FAILED",
        "LAST SEEN");
    for (const auto& [id, m] : meters_) {
      row(m.ID, m.Manufacturer, std::to_string(m.Version), m.Medium, m.Mode.empty() ? "-" : m.Mode,
          m.Security, m.Key.empty() ? "-" : m.Key, m.RSSI ? std::to_string(*m.RSSI) : "-",
          std::to_string(m.Telegrams), std::to_string(m.Failed + m.UnknownFormat),
          formatTimestampLocal(std::chrono::floor<std::chrono::seconds>(m.LastSeen)));
    }
    out += fmt::format("{} meters, {} telegrams", meters_.size(), telegrams_);
    if (unreadable_ > 0) out += fmt::format(", {} unreadable", unreadable_);
    if (unlisted_ > 0) {
      out += fmt::format(", {} from further meters not listed (at most {})", unlisted_, kMaxMeters);
    }
    if (rejected > 0) out += fmt::format(", {} frames refused by the receiver", rejected);
    out += "\n";
    for (const auto& [id, m] : meters_) {
      if (!m.LastError.empty()) out += fmt::format("  {}: {}\n", m.ID, m.LastError);
    }
    return out;
  }

 private:
  std::map<std::string, HeardMeter> meters_;
  size_t telegrams_ = 0;
  size_t unreadable_ = 0;
  size_t unlisted_ = 0;  // telegrams of senders past kMaxMeters
};

struct ScanOptions {
  Duration listen{};
  cli::OutputOptions output;
};

// Listens until `ctx` ends or the input does, showing progress unless quiet.
Result<> listen(wmbus::Client& client, const Context& ctx, const ScanOptions& opt, Tally& tally,
                std::ostream& err, bool terminal) {
  ProgressLine progress(err, terminal);
  const TimePoint start = Clock::now();
  for (;;) {
    const Context tick = ctx.withTimeout(kProgressEvery);
    auto r = client.Listen(tick);
    if (!r) {
      if (!r.error().is(errDeadlineExceeded) && !r.error().is(errCanceled)) return fail(r.error());
      if (ctx.done()) return {};
      if (!opt.output.quiet) {
        progress.show(fmt::format(
            "listening: {} so far, {} meters, {} telegrams",
            formatDuration(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start)),
            tally.meters(), tally.telegrams()));
      }
      continue;
    }
    if (!*r) return {};
    if (tally.add(**r) && !opt.output.quiet) {
      const wmbus::Telegram& t = *(*r)->Got;
      progress.line(fmt::format("[HEARD] {} {} {}\n", t.ID, t.Manufacturer,
                                mbus::decodeMedium(t.DeviceType)));
    }
  }
}

}  // namespace

Result<> runWMBusScan(std::span<const std::string> args, const cli::Streams& streams) {
  cli::CommandLine line("scan", help, args, streams);
  ScanOptions opt;
  line.Flags().DurationVar(opt.listen, "listen", Duration::zero(),
                           "How long to listen (default 60s for a receiver, a file to its end)");
  line.DefineOutput(opt.output, scanOutputHelp);
  const auto operands = TRY(line.Parse());
  if (!operands) return {};
  if (operands->size() != 1) return fail(line.Missing("requires exactly one wmbus URI"));
  if (opt.listen < Duration::zero()) return fail(usageErrorf("--listen must not be negative"));
  auto uri = proto::DeviceURI::ParseGiven(operands->front());
  if (!uri) return fail(usageError(uri.error()));

  wmbus::Client client;
  if (auto opened = client.Open(Context::background().withTimeout(5s), *uri); !opened) {
    return fail(wrapf(opened.error(), "open {}", uri->Text()));
  }
  const CloseOnExit closer(client);
  auto [ctx, cancel] = Context::background().withCancel();
  // Ctrl+C ends the listening; what was heard is still listed.
  auto signals = TRY(platform::SignalNotifier::install(cancel));
  const Duration limit = opt.listen > Duration::zero() ? opt.listen
                         : client.Finite()             ? Duration::zero()
                                                       : kDefaultListen;
  const Context listening = limit > Duration::zero() ? ctx.withTimeout(limit) : ctx;
  if (!opt.output.quiet) {
    streams.err << (limit > Duration::zero() ? fmt::format("listening on {} for {}\n", uri->Path(),
                                                           formatDuration(limit))
                                             : fmt::format("reading {}\n", uri->Path()));
  }
  Tally tally;
  TRY(listen(client, listening, opt, tally, streams.err, streams.errTerminal.isTerminal));
  if (!opt.output.quiet) streams.err << "\n";
  if (opt.output.json) return writeOutput(streams.out, TRY(tally.json(client.Rejected())) + "\n");
  return writeOutput(streams.out, tally.table(client.Rejected()));
}

}  // namespace korvane::cmd
