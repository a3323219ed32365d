// cat: reads addresses from one device and prints one JSON object per value.

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include "base/ascii.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/timestamp.hpp"
#include "cmd/cat_view.hpp"
#include "cmd/cat_wmbus.hpp"
#include "cmd/close_on_exit.hpp"
#include "cmd/commands.hpp"
#include "cmd/oneshot.hpp"
#include "cmd/output.hpp"
#include "cmd/read_output.hpp"
#include "proto/addr.hpp"
#include "proto/bacnet/client.hpp"
#include "proto/modbus/formats.hpp"

namespace korvane::cmd {

namespace {

const cli::HelpText help{
    .synopsis = "<uri> <addr> [addr...]",
    .about =
        "Read values from a Modbus, M-Bus, or BACnet device and output JSON.\n"
        "\n"
        "Address format: KIND/ADDR[:COUNT][@FORMAT]\n"
        "  KIND:   coil, discrete, holding, input, mbus, bacnet, wmbus\n"
        "  ADDR:   0-based register address (decimal)\n"
        "  COUNT:  optional register count (default 1)\n"
        "  FORMAT: optional decode hint (u16, s16, u32, f32be, f32le, ...)\n"
        "\n"
        "BACnet addresses: bacnet/OBJTYPEINST[.PROPERTY] or bacnet/TYPE:INST[.PROPERTY]\n"
        "  OBJTYPE:  ai, ao, av, bi, bo, bv, msi, mso, msv, dev\n"
        "  TYPE:     any object type number (e.g. bacnet/61:1)\n"
        "  PROPERTY: pv (default), name, units, description, object-list, or numeric id\n"
        "  URI:      'bacnet+ip://host?device=N[&pace=100ms&timeout=3s&retries=2]'\n"
        "\n"
        "Wireless M-Bus: wmbus/ID (the meter's 8 digits) waits for its next telegram\n"
        "  (timeout=, default 60s); from a file (wmbus+file) every telegram of it.\n",
    .examples =
        "  korvane cat 'modbus+tcp://10.0.0.1:502?unit=1' holding/0@f32be holding/2@u16\n"
        "  korvane cat 'modbus+rtu:///dev/ttyUSB0?baud=9600&unit=1' holding/0:4@f32be\n"
        "  korvane cat 'modbus+rtu+tcp://192.168.1.20:4001?unit=3' holding/100:10@u16\n"
        "  korvane cat 'mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E' mbus/1\n"
        "  korvane cat 'mbus+rtu:///dev/ttyUSB0?baud=2400&parity=E' mbus/1 --format table\n"
        "  korvane cat 'modbus+tcp://10.0.0.1:502?unit=1' holding/0:2@f32be --watch 1s\n"
        "  korvane cat 'bacnet+ip://192.168.20.171?device=1' bacnet/av53 bacnet/av53.name\n"
        "  korvane cat 'wmbus+rtu:///dev/ttyUSB0?receiver=im871a&mode=t1&keys=/etc/korvane/keys' "
        "wmbus/12345678\n",
};

using namespace std::chrono_literals;

// Time for the process around the device's own budget.
constexpr Duration oneShotMargin = 1s;

// A null object pointer counts as nothing decoded, just like monostate. It needs its own test
// because the variant then holds the object alternative, so the monostate check alone would let
// the null through to writeDecoded.
bool hasDecoded(const proto::Decoded& d) {
  if (const auto* obj = std::get_if<std::shared_ptr<const proto::DecodedObject>>(&d)) {
    return *obj != nullptr;
  }
  return !std::holds_alternative<std::monostate>(d);
}

bool isNonFinite(const proto::Decoded& d) {
  if (const float* f = std::get_if<float>(&d)) return !std::isfinite(*f);
  if (const double* f = std::get_if<double>(&d)) return !std::isfinite(*f);
  return false;
}

// The first NaN or infinity among the value's numbers, if any.
const proto::Decoded* firstNonFinite(const proto::Value& v) {
  if (isNonFinite(v.Decoded)) return &v.Decoded;
  for (const proto::Decoded& d : v.Values) {
    if (isNonFinite(d)) return &d;
  }
  return nullptr;
}

// The "decoded" object: the format as typed, the bytes a register format
// decodes with their bits, and the value.
void writeDecodedSection(json::Writer& w, const proto::Value& v) {
  w.beginObject();
  const std::string& format = v.Spec.Format;
  if (!format.empty()) {
    w.member("format", format);
    if (auto bytes = modbus::valueBytes(v.Bytes, asciiLower(format)); bytes && !bytes->empty()) {
      w.member("bytes", formatBytes(*bytes));
      w.member("bits", bitsMSB(*bytes, 0));
    }
  }
  if (hasDecoded(v.Decoded)) {
    w.key("value");
    proto::writeDecoded(w, v.Decoded);
  }
  if (!v.Values.empty()) {
    w.key("values");
    w.beginArray();
    for (const proto::Decoded& d : v.Values) proto::writeDecoded(w, d);
    w.endArray();
  }
  w.endObject();
}

// The output line of one value into `line`; a NaN or infinite float is
// refused, as JSON has no form for it.
Result<> writeCatLine(std::string& line, const proto::Value& v) {
  const proto::ReadSpec& spec = v.Spec;
  if (const proto::Decoded* bad = firstNonFinite(v)) {
    return fail(errorf("decoded value is {} (non-finite); format={}, raw-bytes={}",
                       proto::decodedText(*bad), spec.Format, formatBytes(v.Bytes)));
  }
  TRY(json::writeTo(line, [&](json::Writer& w) {
    w.beginObject();
    w.member("spec", spec);
    w.key("read");
    w.beginObject();
    w.member("bytes", formatBytes(v.Bytes));
    const bool bitwise = spec.Kind == "coil" || spec.Kind == "discrete";
    // Exactly the bits asked: a single coil is one bit, not its byte's eight.
    const std::string bits =
        bitwise ? bitsLSB(v.Bytes, std::max<size_t>(spec.Count, 1)) : bitsMSB(v.Bytes, 0);
    if (!bits.empty()) w.member("bits", bits);
    w.endObject();
    if (spec.Kind == "ident") {  // the identification's objects by name
      w.key("decoded");
      proto::writeDecoded(w, v.Decoded);
    } else if (!spec.Format.empty() || hasDecoded(v.Decoded)) {
      w.key("decoded");
      writeDecodedSection(w, v);
    }
    w.member("ts", formatTimestampLocal(v.TS));
    w.endObject();
  }));
  line += '\n';
  return {};
}

// Every value read gets its line; every address that failed gets its line
// on standard error, the last one left in `failed` for the caller.
Result<> printJSONRound(std::span<const proto::Reading> readings,
                        std::span<const std::string> addrs, const cli::Streams& streams,
                        std::optional<Error>& failed) {
  std::string line;  // one buffer for every line
  for (size_t i = 0; i < readings.size() && i < addrs.size(); ++i) {
    const Result<proto::Value>& got = readings[i].Got;
    const Result<> printed = got ? writeCatLine(line, *got) : Result<>(fail(got.error()));
    if (printed) {
      TRY(writeOutput(streams.out, line));
      continue;
    }
    if (failed) TRY(writeOutput(streams.err, fmt::format("korvane: cat: {}\n", *failed)));
    failed = wrapf(printed.error(), "read {}", addrs[i]);
  }
  return {};
}

}  // namespace

Result<> runCat(std::span<const std::string> args, const cli::Streams& streams,
                std::span<const ClientScheme> schemes) {
  CatView view;
  const OneShotArgs parsed =
      TRY(parseOneShot("cat", help, args, streams, "requires URI and at least one address",
                       [&view](cli::FlagSet& fs) { defineCatView(fs, view); }));
  if (parsed.help) return {};
  TRY(checkCatView(view));
  const std::vector<std::string>& addrs = parsed.items;

  std::vector<proto::ReadSpec> specs;
  for (const std::string& a : addrs) {
    auto spec = addr::ParseReadSpec(a);
    if (!spec) return fail(usageError(wrapf(spec.error(), "invalid addr {}", quote(a))));
    specs.push_back(std::move(*spec));
  }

  const proto::DeviceURI uri = TRY(parseDeviceURI(parsed.uri));
  for (size_t i = 0; i < specs.size(); ++i) {
    if (auto fits = addr::CheckForScheme(uri.Scheme(), specs[i]); !fits) {
      return fail(usageError(wrapf(fits.error(), "invalid addr {}", quote(addrs[i]))));
    }
  }
  if (isWMBusURI(uri)) return catWMBus(uri, specs, streams);
  const auto client = TRY(newClient(uri, schemes));
  // What a table's columns need is read besides (a BACnet value's units).
  const std::vector<proto::ReadSpec> reads = roundReads(view, specs);
  // A BACnet device gets the time its Who-Is attempts and paced retries
  // need, so that a silent one is reported as such, not as a timeout.
  const auto bacnetBudget = bacnet::ReadBudget(uri, reads.size());
  const Context ctx = bacnetBudget
                          ? Context::background().withTimeout(*bacnetBudget + oneShotMargin)
                          : oneShotContext(uri, reads.size());
  if (auto opened = client->Open(ctx, uri); !opened) {
    return fail(wrapf(opened.error(), "open {}", uri.Text()));
  }
  const CloseOnExit closer(*client);

  if (view.watch > Duration::zero()) {
    const Duration budget = *ctx.deadline() - Clock::now();
    return watchReadings(*client, uri, reads, specs.size(), budget, view, streams,
                         [&](std::span<const proto::Reading> readings) -> Result<> {
                           std::optional<Error> failed;
                           TRY(printJSONRound(readings, addrs, streams, failed));
                           if (!failed) return {};
                           return writeOutput(streams.err,
                                              fmt::format("korvane: cat: {}\n", *failed));
                         });
  }
  const std::vector<proto::Reading> readings = client->ReadBatch(ctx, reads, {});
  // The last address that failed ends the command with its error; a table
  // shows every failure in its row already.
  std::optional<Error> failed;
  if (view.format == "json") {
    TRY(printJSONRound(readings, addrs, streams, failed));
  } else {
    TRY(printReadings(view, reads, readings, specs.size(), streams));
    for (size_t i = 0; i < readings.size() && i < addrs.size(); ++i) {
      if (!readings[i].Got) failed = wrapf(readings[i].Got.error(), "read {}", addrs[i]);
    }
  }
  if (failed) return fail(*failed);
  return {};
}

// This overload has the signature of RunFunc, so it is the one the command table can point to; it
// only adds the real client schemes.
Result<> runCat(std::span<const std::string> args, const cli::Streams& streams) {
  return runCat(args, streams, clientSchemes());
}

}  // namespace korvane::cmd
