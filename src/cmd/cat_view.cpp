/*
 * Prints rounds of readings as a table or CSV and repeats them for a watch. A single round goes
 * through printReadings, while watchReadings loops: it reads, hands the readings to one Watch
 * object and sleeps. That object picks the output form and keeps the previous table for the change
 * marks. The loop expects a client that is already open, closes it only so that the next round can
 * open it again, and leaves the final close to its caller.
 */
#include "cmd/cat_view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "base/timestamp.hpp"
#include "cmd/output.hpp"
#include "cmd/view/readings.hpp"
#include "platform/signals.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

// A faster watch would only load the bus.
constexpr Duration minWatch = 100ms;

// Home, then clear to the end of the screen: the next frame replaces this one.
constexpr std::string_view redraw = "\x1b[H\x1b[J";
// The mark of a value that changed since the round before.
constexpr std::string_view changedMark = "*";

// An empty round counts as failed too, since none_of is true for an empty range.
bool allFailed(std::span<const proto::Reading> readings) {
  return std::none_of(readings.begin(), readings.end(),
                      [](const proto::Reading& r) { return r.Got.has_value(); });
}

// The table with a first column that marks the values that changed since
// `before` (the same row by its first two cells, another value).
view::Table marked(const view::Table& now, const view::Table* before) {
  view::Table out{.headers = now.headers, .rows = {}};
  out.headers.insert(out.headers.begin(), "");
  // Taken from the unmarked headers and used only on unmarked rows: in `out` the mark column
  // shifts every cell by one.
  const size_t value = view::valueColumn(now);
  for (size_t i = 0; i < now.rows.size(); ++i) {
    const auto& row = now.rows[i];
    bool changed = false;
    // `value < row.size()` also proves that the row has a first cell; with the equal sizes tested
    // below, old[0] and old[value] are then in range. Rows are paired by position, so one that
    // moved to another index gets no mark.
    if (before != nullptr && i < before->rows.size() && value < row.size()) {
      const auto& old = before->rows[i];
      const bool sameRow =
          old.size() == row.size() && old[0] == row[0] && (row.size() < 2 || old[1] == row[1]);
      changed = sameRow && old[value] != row[value];
    }
    std::vector<std::string> cells = row;
    cells.insert(cells.begin(), changed ? std::string(changedMark) : "");
    out.rows.push_back(std::move(cells));
  }
  return out;
}

// Where a watch stands between rounds.
class Watch {
 public:
  // Keeps references and a span, not copies, so the arguments must outlive the object.
  Watch(const CatView& view, const proto::DeviceURI& uri, std::span<const proto::ReadSpec> reads,
        size_t asked, const cli::Streams& streams, const JSONRound& printJSON)
      : view_(view),
        uri_(uri),
        reads_(reads),
        asked_(asked),
        streams_(streams),
        printJSON_(printJSON) {}

  Result<> print(std::span<const proto::Reading> readings) {
    // Taken once, so all CSV rows of a round carry the same time.
    const std::string now = formatTimestampLocal(std::chrono::system_clock::now());
    if (view_.format == "json") return printJSON_(readings);
    view::Table table = view::readingsTable(reads_, readings, asked_);
    if (view_.format == "csv") {
      view::Table timed{.headers = table.headers, .rows = {}};
      timed.headers.insert(timed.headers.begin(), "time");
      for (auto& row : table.rows) {
        row.insert(row.begin(), now);
        timed.rows.push_back(std::move(row));
      }
      TRY(writeOutput(streams_.out, view::renderCSV(timed, rounds_++ == 0)));
      return {};
    }
    const size_t width = streams_.outTerminal.columns;
    if (!streams_.outTerminal.isTerminal) {
      // The prefix is empty in round 0 and a newline afterwards, which leaves a blank line between
      // rounds.
      TRY(writeOutput(streams_.out, fmt::format("{}{}\n", rounds_++ == 0 ? "" : "\n", now) +
                                        view::renderTable(table, 0)));
      return {};
    }
    const std::string title =
        fmt::format("Every {}: korvane cat {}    {}\n\n", formatDuration(view_.watch),
                    shellQuote(uri_.Text()), now);
    const view::Table shown = marked(table, previous_ ? &*previous_ : nullptr);
    TRY(writeOutput(streams_.out, std::string(redraw) + title + view::renderTable(shown, width)));
    // Stored without marks, and only after marked() has compared with the old table; stored
    // earlier, the round would be compared with itself.
    previous_ = std::move(table);
    ++rounds_;
    return {};
  }

 private:
  const CatView& view_;
  const proto::DeviceURI& uri_;
  std::span<const proto::ReadSpec> reads_;
  size_t asked_;
  const cli::Streams& streams_;
  const JSONRound& printJSON_;
  std::optional<view::Table> previous_;
  size_t rounds_ = 0;
};

}  // namespace

void defineCatView(cli::FlagSet& fs, CatView& view) {
  fs.StringVar(view.format, "format", "json",
               "Output format: json (a line per value), table or csv (a row per value, M-Bus "
               "record or BACnet property)");
  fs.DurationVar(view.watch, "watch", Duration::zero(),
                 "Read again at this interval until Ctrl-C (e.g. 1s)");
}

Result<> checkCatView(const CatView& view) {
  if (view.format != "json" && view.format != "table" && view.format != "csv") {
    return fail(usageErrorf("invalid --format {} (json, table or csv)", quote(view.format)));
  }
  // Zero passes, meaning no watch. 50ms is refused, 100ms is accepted, and a negative interval is
  // refused as below the minimum.
  if (view.watch != Duration::zero() && view.watch < minWatch) {
    return fail(usageErrorf("--watch must be at least {} (got {})", formatDuration(minWatch),
                            formatDuration(view.watch)));
  }
  return {};
}

std::vector<proto::ReadSpec> roundReads(const CatView& view,
                                        std::span<const proto::ReadSpec> specs) {
  if (view.format == "json") return {specs.begin(), specs.end()};
  return view::withColumnReads(specs);
}

Result<> printReadings(const CatView& view, std::span<const proto::ReadSpec> reads,
                       std::span<const proto::Reading> readings, size_t asked,
                       const cli::Streams& streams) {
  const view::Table table = view::readingsTable(reads, readings, asked);
  if (view.format == "csv") return writeOutput(streams.out, view::renderCSV(table));
  const size_t width = streams.outTerminal.isTerminal ? streams.outTerminal.columns : 0;
  return writeOutput(streams.out, view::renderTable(table, width));
}

Result<> watchReadings(proto::Client& client, const proto::DeviceURI& uri,
                       std::span<const proto::ReadSpec> reads, size_t asked, Duration budget,
                       const CatView& view, const cli::Streams& streams,
                       const JSONRound& printJSON) {
  auto [ctx, cancel] = Context::background().withCancel();
  // Held in a named variable because a temporary would be destroyed at the end of this statement,
  // before the loop starts.
  const auto signals = TRY(platform::SignalNotifier::install(cancel));
  Watch watch(view, uri, reads, asked, streams, printJSON);
  bool open = true;
  for (;;) {
    const TimePoint start = Clock::now();
    // Derived from `ctx`, so a signal also cancels the round in progress. The budget starts afresh
    // each round and covers a reopening as well as the reads.
    const Context round = ctx.withTimeout(budget);
    // A device that went away is asked for again each round; until it is
    // back, every row says why it cannot be read.
    Result<> reopened{};
    // While the client is open, `reopened` keeps its default success, so the next line leaves
    // `open` true.
    if (!open) reopened = client.Open(round, uri);
    open = reopened.has_value();
    std::vector<proto::Reading> readings;
    if (open) {
      readings = client.ReadBatch(round, reads, {});
    } else {
      readings.resize(reads.size(), {.Got = fail(wrapf(reopened.error(), "open {}", uri.Text()))});
    }
    if (ctx.done()) return {};  // Ctrl-C: whatever this round got is cut short
    TRY(watch.print(readings));
    // One good reading is enough to keep the connection. After a failed reopening there is nothing
    // to close, hence the test of `open`.
    if (open && allFailed(readings)) {
      discardResult(client.Close(), "the next round opens the client again");
      open = false;
    }
    // Counted from the round's start: a 300 ms read under a 1 s watch leaves about 700 ms of
    // sleep. A false result ends the watch with success.
    if (!ctx.sleepUntil(start + view.watch)) return {};
  }
}

}  // namespace korvane::cmd
