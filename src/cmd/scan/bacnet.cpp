// The BACnet scan: lists the objects of one device as a table, as JSON, or
// as a generated profile to start a hand-written one from.

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/timestamp.hpp"
#include "cli/command_line.hpp"
#include "cmd/close_on_exit.hpp"
#include "cmd/output.hpp"
#include "cmd/scan/scan.hpp"
#include "profile/profile.hpp"
#include "proto/bacnet/client.hpp"
#include "proto/bacnet/profile_key.hpp"
#include "proto/bacnet/who_is.hpp"

namespace korvane::cmd {

namespace {

using namespace std::chrono_literals;

// Discovery is paced, so it is slow; this bounds the whole run.
constexpr Duration scanLimit = 30min;

const cli::HelpText help{
    .synopsis = "<bacnet-uri> [flags]",
    .about =
        "Reads the device's object-list per index and outputs every object with\n"
        "its type, instance, name, present-value and units. All requests are\n"
        "paced (one outstanding transaction) — tune with ?pace= in the URI.\n",
    .examples =
        "  korvane scan 'bacnet+ip://192.168.20.171?device=1'\n"
        "  korvane scan 'bacnet+ip://192.168.20.171?device=1&pace=200ms' --json\n"
        "  korvane scan 'bacnet+ip://192.168.20.171?device=1' --profile > device1.json\n",
};

// `text` padded with blanks to `width` characters (runes), never cut.
std::string pad(const std::string& text, size_t width) {
  size_t runes = 0;
  for (std::string_view rest = text; !rest.empty(); runes++)
    rest.remove_prefix(decodeRune(rest).size);
  return runes >= width ? text : text + std::string(width - runes, ' ');
}

std::string valueText(const proto::Decoded& value) {
  if (std::holds_alternative<std::monostate>(value)) return "";
  return proto::decodedText(value);
}

std::string bacnetTable(const bacnet::DiscoverResult& res) {
  std::string out;
  if (!res.Vendor.empty() || !res.Model.empty()) {
    out += fmt::format("device {}: {} {}\n", res.Device.Instance, res.Vendor, res.Model);
  }
  const auto row = [&](const std::string& type, const std::string& instance,
                       const std::string& name, const std::string& value,
                       const std::string& units) {
    out += pad(type, 8) + " " + pad(instance, 8) + " " + pad(name, 40) + " " + pad(value, 16) +
           " " + units + "\n";
  };
  row("TYPE", "INST", "NAME", "VALUE", "UNITS");
  for (const bacnet::Object& o : res.Objects) {
    row(o.Type, std::to_string(o.Instance), o.Name, valueText(o.Value), o.Units);
  }
  out += fmt::format("{} objects\n", res.Objects.size());
  if (res.Partial()) {
    out += fmt::format("PARTIAL: {} objects skipped:\n", res.Skipped.size());
    for (const std::string& note : res.Skipped) out += "  " + note + "\n";
  }
  return out;
}

Result<> writeBACnetTable(std::ostream& out, const bacnet::DiscoverResult& res) {
  return writeOutput(out, bacnetTable(res));
}

struct BacnetPnt {
  std::string Addr;
  std::string Unit;
  std::string Name;
};

struct BacnetProfileDevice {
  std::string Manufacturer;
  std::string Model;
  std::string Protocol = "bacnet";
};

struct BacnetProfileMeta {
  std::string Version = "0.1.0";
  std::string Author = "korvane scan --profile";
  std::string Generated;
  bool Partial = false;
};

struct BacnetProfile {
  std::string Schema = std::string(profile::kSchema);
  BacnetProfileDevice Device;
  BacnetProfileMeta Meta;
  std::map<std::string, BacnetPnt> Points;  // ordered by key, byte-wise

  void writeJSON(json::Writer& w) const {
    w.beginObject();
    w.member("schema", Schema);
    w.key("device");
    w.beginObject();
    w.member("manufacturer", Device.Manufacturer);
    w.member("model", Device.Model);
    w.member("protocol", Device.Protocol);
    w.endObject();
    w.key("meta");
    w.beginObject();
    w.member("version", Meta.Version);
    w.member("author", Meta.Author);
    w.member("generated", Meta.Generated);
    if (Meta.Partial) w.member("partial", true);
    w.endObject();
    w.key("points");
    w.beginObject();
    for (const auto& [key, p] : Points) {
      w.escapedKey(key);
      w.beginObject();
      w.member("addr", p.Addr);
      if (!p.Unit.empty()) w.member("unit", p.Unit);
      if (!p.Name.empty()) w.member("name", p.Name);
      w.endObject();
    }
    w.endObject();
    w.endObject();
  }
};

BacnetProfile buildProfile(const bacnet::DiscoverResult& res, bool cut, WallTime generated) {
  BacnetProfile doc;
  // A profile names its device; one that did not say is "unknown" until
  // someone who knows edits it.
  doc.Device.Manufacturer = res.Vendor.empty() ? "unknown" : res.Vendor;
  doc.Device.Model = res.Model.empty() ? "unknown" : res.Model;
  doc.Meta.Generated = formatTimestampUTC(std::chrono::floor<std::chrono::seconds>(generated));
  doc.Meta.Partial = res.Partial() || cut;
  for (const bacnet::Object& o : res.Objects) {
    // Points are what poll reads: objects with a present value.
    if (std::holds_alternative<std::monostate>(o.Value)) continue;
    const std::string label = o.Ref();
    std::string key = bacnet::profileKey(o.Name);
    if (key.empty()) key = label;
    if (doc.Points.contains(key)) key += "_" + label;
    doc.Points[key] = BacnetPnt{
        .Addr = o.Addr(), .Unit = o.Units, .Name = o.Name == key ? std::string() : o.Name};
  }
  return doc;
}

// `cut`: the walk stopped before the end of the object list.
Result<> writeBACnetProfile(std::ostream& out, const bacnet::DiscoverResult& res, bool cut) {
  const WallTime generated = std::chrono::system_clock::now();
  return writeOutput(out, TRY(json::writeIndented(buildProfile(res, cut, generated))) + "\n");
}

Result<> writeInventory(std::ostream& out, const bacnet::DiscoverResult& res, bool cut,
                        bool asProfile, bool asJSON) {
  if (asProfile) return writeBACnetProfile(out, res, cut);
  if (asJSON) return writeOutput(out, TRY(json::writeIndented(res)) + "\n");
  return writeBACnetTable(out, res);
}

std::string deviceTable(const bacnet::DeviceList& list) {
  std::string out;
  const auto row = [&](std::initializer_list<std::pair<std::string, size_t>> cells) {
    std::string line;
    for (const auto& [text, width] : cells) line += (width ? pad(text, width) + " " : text);
    out += line + "\n";
  };
  row({{"DEVICE", 8},
       {"ADDRESS", 21},
       {"NETWORK", 7},
       {"MAC", 17},
       {"VENDOR", 6},
       {"APDU", 5},
       {"SEGMENTATION", 18},
       {"NAME / MODEL / VENDOR", 0}});
  for (const bacnet::FoundDevice& d : list.Devices) {
    std::vector<std::string> names;
    for (const std::string* n : {&d.Name, &d.Model, &d.Vendor}) {
      if (!n->empty()) names.push_back(*n);
    }
    std::string named;
    for (const std::string& n : names) named += (named.empty() ? "" : " / ") + n;
    row({{std::to_string(d.Instance), 8},
         {d.Address.toString(), 21},
         {d.Route ? std::to_string(d.Route->net) : "", 7},
         {d.Route ? bacnet::macText(d.Route->mac) : "", 17},
         {std::to_string(d.VendorID), 6},
         {std::to_string(d.MaxAPDU), 5},
         {bacnet::segmentationName(d.Segmentation), 18},
         {named, 0}});
  }
  out += fmt::format("{} devices\n", list.Devices.size());
  for (const std::string& note : list.Notes) out += "  " + note + "\n";
  return out;
}

// Whether the URI names no single device: then the scan finds devices.
bool findsDevices(const proto::DeviceURI& uri) {
  const std::string device = uri.ParamOr("device");
  return device.empty() || device.find('-', 1) != std::string::npos;
}

}  // namespace

Result<> runBACnetScan(std::span<const std::string> args, const cli::Streams& streams) {
  cli::CommandLine line("scan", help, args, streams);
  cli::OutputOptions output;
  bool asProfile = false;
  line.DefineOutput(output, {.json = "Output inventory as JSON"});
  line.Flags().BoolVar(
      asProfile, "profile", false,
      "Output a generated device profile (korvane.profile/v1 JSON, as poll loads it)");
  Duration listen = 3s;
  line.Flags().DurationVar(listen, "listen", 3s,
                           "How long to listen for I-Am answers when finding devices");
  const auto operands = TRY(line.Parse());
  if (!operands) return {};
  if (operands->size() != 1) return fail(line.Missing("requires exactly one bacnet+ip URI"));
  const std::string& uri = operands->front();

  const Context ctx = Context::background().withTimeout(scanLimit);
  const proto::DeviceURI parsed = TRY(proto::DeviceURI::ParseGiven(uri));
  if (findsDevices(parsed)) {
    if (listen <= Duration::zero()) {
      return fail(usageErrorf("invalid --listen {}: must be above 0", formatDuration(listen)));
    }
    auto list = bacnet::DiscoverDevices(ctx, parsed, listen);
    if (!list) return fail(list.error());
    if (output.json) return writeOutput(streams.out, TRY(json::writeIndented(*list)) + "\n");
    return writeOutput(streams.out, deviceTable(*list));
  }
  const auto client = bacnet::NewClient();
  if (auto opened = client->Open(ctx, uri); !opened) {
    return fail(wrapf(opened.error(), "open {}", uri));
  }
  const CloseOnExit closer(*client);
  auto [res, err] = client->Discover(ctx);
  // A device that stopped answering ends the walk: what was found so far
  // is printed all the same, and the reason follows.
  if (err && res.Objects.empty()) return fail(wrapf(*err, "discover"));
  TRY(writeInventory(streams.out, res, err.has_value(), asProfile, output.json));
  if (err) return fail(wrapf(*err, "discover: stopped after {} objects", res.Objects.size()));
  return {};
}

}  // namespace korvane::cmd
