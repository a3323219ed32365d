/*
 * Listens for meter telegrams, matches each to an asked address and prints it as a JSON line.
 * catWMBus checks the addresses, opens its own client and loops over Listen, with wanted()
 * choosing the spec and writeLine() the output. The `lines` map, keyed by meter, decides when a
 * live receiver has delivered enough and afterwards which meters were never heard. Failures to
 * decode or to hear a meter are kept until the end, so they don't stop the remaining output.
 */
#include "cmd/cat_wmbus.hpp"

#include <chrono>
#include <map>
#include <optional>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/timestamp.hpp"
#include "cmd/close_on_exit.hpp"
#include "cmd/output.hpp"
#include "cmd/read_output.hpp"
#include "proto/wmbus/client.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

constexpr Duration kDefaultWait = 60s;

Result<> writeLine(std::ostream& out, const proto::ReadSpec& spec, const wmbus::Reception& r) {
  std::string line;
  TRY(json::writeTo(line, [&](json::Writer& w) {
    w.beginObject();
    w.member("spec", spec);
    w.key("read");
    w.beginObject();
    w.member("bytes", formatBytes(r.Heard.Bytes));
    w.endObject();
    // `Got` is tested before it is dereferenced. A telegram that failed to decode still gets its
    // line, with the raw bytes and the "wmbus" object but no "decoded" key.
    if (r.Got && r.Got->Frame) {
      w.key("decoded");
      w.beginObject();
      w.key("value");
      w.value(*r.Got->Frame);
      w.endObject();
    }
    w.member("wmbus", r);
    w.member("ts", formatTimestampLocal(r.Heard.At));
    w.endObject();
  }));
  line += '\n';
  return writeOutput(out, line);
}

// The spec a reception belongs to, or nullptr.
const proto::ReadSpec* wanted(std::span<const proto::ReadSpec> specs, const wmbus::Reception& r) {
  // The first match wins, by either of the two ids the reception carries.
  for (const proto::ReadSpec& s : specs) {
    if (s.Secondary == r.ID() || s.Secondary == r.MeterID()) return &s;
  }
  return nullptr;
}

}  // namespace

bool isWMBusURI(const proto::DeviceURI& uri) {
  return uri.Scheme() == "wmbus+rtu" || uri.Scheme() == "wmbus+file";
}

Result<> catWMBus(const proto::DeviceURI& uri, std::span<const proto::ReadSpec> specs,
                  const cli::Streams& streams) {
  for (const proto::ReadSpec& s : specs) {
    if (s.Kind != "wmbus") {
      return fail(
          usageErrorf("{} reads wmbus/<8-digit id> addresses, not {}", uri.Scheme(), s.Kind));
    }
  }
  wmbus::Client client;
  if (auto opened = client.Open(Context::background().withTimeout(5s), uri); !opened) {
    return fail(wrapf(opened.error(), "open {}", uri.Text()));
  }
  const CloseOnExit closer(client);
  const Duration wait = uri.Timeout().value_or(kDefaultWait);
  // A file is read to its end without a deadline. Otherwise one deadline serves all meters
  // together: two meters at the default share 60 s, not 60 s each.
  const Context ctx =
      client.Finite() ? Context::background() : Context::background().withTimeout(wait);

  std::map<std::string, size_t> lines;  // per meter
  std::optional<Error> failed;
  while (lines.size() < specs.size() || client.Finite()) {
    auto r = client.Listen(ctx);
    // Running out of time only ends the listening, so that the loop below can name the missing
    // meters; other errors end the command here.
    if (!r && r.error().is(errDeadlineExceeded)) break;
    if (!r) return fail(r.error());
    if (!*r) break;
    const proto::ReadSpec* spec = wanted(specs, **r);
    // A live meter's repeated telegrams are dropped after its first line, while a file's are all
    // printed.
    if (spec == nullptr || (!client.Finite() && lines.contains(spec->Secondary))) continue;
    TRY(writeLine(streams.out, *spec, **r));
    ++lines[spec->Secondary];
    const auto& got = (*r)->Got;
    // The line is already printed and counted, so this meter is not reported again as unheard.
    if (!got) {
      failed = wrapf(got.error(), "meter {}", spec->Secondary);
    } else if (got->Result != wmbus::Outcome::Decoded) {
      failed = errorf("meter {}: {}", spec->Secondary, got->Why);
    }
  }
  for (const proto::ReadSpec& s : specs) {
    if (lines.contains(s.Secondary)) continue;
    // An earlier failure is written out before it is replaced, and the last one becomes the
    // command's error. With two unheard meters, the first goes to standard error here and the
    // second is returned.
    if (failed) TRY(writeOutput(streams.err, fmt::format("korvane: cat: {}\n", *failed)));
    failed = client.Finite() ? errorf("no telegram from meter {} in {}", s.Secondary, uri.Path())
                             : errorf(
                                   "no telegram from meter {} within {}: is it in range and in "
                                   "the receiver's mode?",
                                   s.Secondary, formatDuration(wait));
  }
  if (failed) return fail(*failed);
  return {};
}

}  // namespace korvane::cmd
