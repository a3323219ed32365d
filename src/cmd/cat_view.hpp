#pragma once

// What cat shows people besides its JSON lines: --format table or csv (a row
// per value, record or property; see view/readings), and --watch, which
// reads again at an interval on the same open client until Ctrl-C. On a
// terminal a watched table is redrawn in place with the values that changed
// marked; anywhere else every round is written after the one before.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/flagset.hpp"
#include "cli/streams.hpp"
#include "proto/client.hpp"

namespace korvane::cmd {

struct CatView {
  std::string format = "json";  // json, table or csv
  Duration watch{};             // 0: read once
};

// --format and --watch.
void defineCatView(cli::FlagSet& fs, CatView& view);
// Usage errors for a format we do not write and an interval below 100 ms.
Result<> checkCatView(const CatView& view);

// The reads of a round: `specs`, and for a table or CSV what its columns
// need besides (view/readings: withColumnReads).
std::vector<proto::ReadSpec> roundReads(const CatView& view,
                                        std::span<const proto::ReadSpec> specs);

// One round in table or csv form on `streams.out`: a row for each of the
// first `asked` reads.
Result<> printReadings(const CatView& view, std::span<const proto::ReadSpec> reads,
                       std::span<const proto::Reading> readings, size_t asked,
                       const cli::Streams& streams);

// Writes one round of JSON lines (cat's own form).
using JSONRound = std::function<Result<>(std::span<const proto::Reading>)>;

// Reads `specs` from the open `client` every view.watch, each round within
// `budget`, and prints each round until SIGINT or SIGTERM, which end it with
// success. A round in which every address failed opens the client again
// before the next one, so a device that went away is found when it is back.
Result<> watchReadings(proto::Client& client, const proto::DeviceURI& uri,
                       std::span<const proto::ReadSpec> reads, size_t asked, Duration budget,
                       const CatView& view, const cli::Streams& streams,
                       const JSONRound& printJSON);

}  // namespace korvane::cmd
