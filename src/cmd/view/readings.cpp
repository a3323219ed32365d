/*
 * Turns one round of readings into table rows whose columns depend on the protocol of the first
 * spec. Before the round, withColumnReads appends the reads that fill extra columns. After it,
 * readingsTable pairs specs and readings by index, so both must be in the same order, and hands
 * each pair to the row helper of the layout or to addFailedRow. Readings past the asked ones get
 * no row, but unitsOf still searches them. Nothing is kept between calls.
 */
#include "cmd/view/readings.hpp"

#include <algorithm>
#include <variant>

#include "base/text.hpp"
#include "cmd/read_output.hpp"
#include "proto/mbus_app/frame.hpp"

namespace korvane::cmd::view {

namespace {

enum class Layout { Modbus, MBus, BACnet };

// Any other kind, and an empty list, counts as Modbus, so a new protocol needs a case here as well
// as in headersOf.
Layout layoutOf(std::span<const proto::ReadSpec> specs) {
  if (!specs.empty() && specs[0].Kind == "mbus") return Layout::MBus;
  if (!specs.empty() && specs[0].Kind == "bacnet") return Layout::BACnet;
  return Layout::Modbus;
}

// The row helpers push their cells by position, so a change of order here must be made there too.
// Each layout needs a column named "value", which valueColumn looks up by name.
std::vector<std::string> headersOf(Layout layout) {
  switch (layout) {
    case Layout::MBus:
      return {"address", "quantity", "value", "unit", "storage", "tariff", "subunit", "function"};
    case Layout::BACnet:
      return {"object", "property", "value", "units"};
    case Layout::Modbus:
      break;
  }
  return {"address", "format", "value", "raw"};
}

// The address as the user writes it: "holding/0:4@f32be", "mbus/5".
std::string addressText(const proto::ReadSpec& spec) {
  std::string out = spec.Kind + "/";
  // A secondary address replaces the number: "mbus/sec:12345678.FFFF.FF.FF" shows neither Addr nor
  // Count.
  if (!spec.Secondary.empty()) {
    out += "sec:" + spec.Secondary;
  } else {
    out += std::to_string(spec.Addr);
    // A count of 0 leaves the part out, giving "mbus/5" and not "mbus/5:0".
    if (spec.Count != 0) out += ":" + std::to_string(spec.Count);
  }
  if (!spec.Format.empty()) out += "@" + spec.Format;
  return out;
}

std::string recordValueText(const mbus::RecordValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<T, double>) {
          return formatG(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else {
          // Takes the alternatives not named above; each must be a type std::to_string accepts, or
          // this does not compile.
          return std::to_string(x);
        }
      },
      v);
}

// Null when the value holds no decoded object or one of another class. The pointer is borrowed
// from the shared_ptr inside `v`, so it must not outlive `v`.
const mbus::DecodedFrame* frameOf(const proto::Value& v) {
  const auto* object = std::get_if<std::shared_ptr<const proto::DecodedObject>>(&v.Decoded);
  return object ? dynamic_cast<const mbus::DecodedFrame*>(object->get()) : nullptr;
}

void addMBusRows(Table& t, const proto::Value& v) {
  const std::string address = addressText(v.Spec);
  const mbus::DecodedFrame* frame = frameOf(v);
  // The value still gets one row, so the address does not vanish from the table: "no records" for
  // an empty frame, the raw bytes when there is no frame.
  if (frame == nullptr || frame->Records.empty()) {
    t.rows.push_back(
        {address, "", frame ? "no records" : formatBytes(v.Bytes), "", "", "", "", ""});
    return;
  }
  for (const mbus::Record& r : frame->Records) {
    const std::string quantity = r.Quantity.empty() ? r.VIFRaw : std::string(r.Quantity);
    // An error belongs to its record alone; the other records of the frame keep their values.
    const std::string value = r.Error.empty() ? recordValueText(r.Value) : "error: " + r.Error;
    t.rows.push_back({address, quantity, value, r.Unit, std::to_string(r.StorageNo),
                      std::to_string(r.Tariff), std::to_string(r.Subunit),
                      std::string(r.DataFunction)});
  }
}

// A register read without a format has its bytes only.
std::string valueText(const proto::Decoded& d) {
  return std::holds_alternative<std::monostate>(d) ? "" : proto::decodedText(d);
}

// "av53.name" as object and property; a present value read as "pv".
std::pair<std::string, std::string> objectAndProperty(const std::string& object) {
  const size_t dot = object.find('.');
  if (dot == std::string::npos) return {object, "pv"};
  const std::string property = object.substr(dot + 1);
  // Both spellings end as "pv", so hasUnits treats "av53" and "av53.present-value" alike.
  return {object.substr(0, dot), property == "present-value" ? "pv" : property};
}

// Analog objects have units; the others' present values are states.
bool hasUnits(const std::string& object) {
  const auto [name, property] = objectAndProperty(object);
  // The digit keeps out names that merely begin with the same letters: "av53" passes, "average"
  // does not.
  const bool analog =
      name.size() > 2 &&
      (name.starts_with("ai") || name.starts_with("ao") || name.starts_with("av")) &&
      name[2] >= '0' && name[2] <= '9';
  return analog && property == "pv";
}

// The units some read of the round found for `object`, or "".
std::string unitsOf(const std::string& object, std::span<const proto::ReadSpec> specs,
                    std::span<const proto::Reading> readings) {
  const std::string want = objectAndProperty(object).first + ".units";
  // Goes through the whole round, since the units reads that were added stand after the asked
  // specs. A units read that failed is passed over, which leaves the cell empty and the value
  // intact.
  for (size_t i = 0; i < specs.size() && i < readings.size(); ++i) {
    if (specs[i].Object == want && readings[i].Got) return valueText(readings[i].Got->Decoded);
  }
  return "";
}

void addBACnetRow(Table& t, const proto::Value& v, const std::string& units) {
  const auto [object, property] = objectAndProperty(v.Spec.Object);
  t.rows.push_back({object, property, valueText(v.Decoded), units});
}

void addModbusRow(Table& t, const proto::Value& v) {
  t.rows.push_back(
      {addressText(v.Spec), v.Spec.Format, valueText(v.Decoded), formatBytes(v.Bytes)});
}

void addFailedRow(Table& t, Layout layout, const proto::ReadSpec& spec, const Error& err) {
  // Starting from empty cells as wide as the headers lets one helper serve every layout.
  std::vector<std::string> row(t.headers.size());
  if (layout == Layout::BACnet) {
    std::tie(row[0], row[1]) = objectAndProperty(spec.Object);
  } else {
    row[0] = addressText(spec);
  }
  row[valueColumn(t)] = "error: " + err.message();
  t.rows.push_back(std::move(row));
}

}  // namespace

// Without a "value" header the result is headers.size(), one past the last column, so it is no
// valid index then.
size_t valueColumn(const Table& table) {
  const auto at = std::find(table.headers.begin(), table.headers.end(), "value");
  return static_cast<size_t>(at - table.headers.begin());
}

std::vector<proto::ReadSpec> withColumnReads(std::span<const proto::ReadSpec> specs) {
  std::vector<proto::ReadSpec> reads(specs.begin(), specs.end());
  if (layoutOf(specs) != Layout::BACnet) return reads;
  for (const proto::ReadSpec& spec : specs) {
    if (!hasUnits(spec.Object)) continue;
    const std::string units = objectAndProperty(spec.Object).first + ".units";
    // Searches `reads`, not `specs`, so units added a moment ago count too. From av1, av1.units
    // and av2 only av2.units is appended, and the asked specs keep their indexes 0 to 2.
    const bool read = std::any_of(reads.begin(), reads.end(),
                                  [&](const proto::ReadSpec& r) { return r.Object == units; });
    if (!read) reads.push_back({.Kind = "bacnet", .Object = units});
  }
  return reads;
}

Table readingsTable(std::span<const proto::ReadSpec> specs,
                    std::span<const proto::Reading> readings, size_t asked) {
  const Layout layout = layoutOf(specs);
  Table t{.headers = headersOf(layout), .rows = {}};
  // Bounds the index for both spans, should one be shorter than the count asked for.
  asked = std::min({asked, specs.size(), readings.size()});
  for (size_t i = 0; i < asked; ++i) {
    const Result<proto::Value>& got = readings[i].Got;
    if (!got) {
      addFailedRow(t, layout, specs[i], got.error());
    } else if (layout == Layout::MBus) {
      addMBusRows(t, *got);
    } else if (layout == Layout::BACnet) {
      const std::string units =
          hasUnits(specs[i].Object) ? unitsOf(specs[i].Object, specs, readings) : "";
      addBACnetRow(t, *got, units);
    } else {
      addModbusRow(t, *got);
    }
  }
  return t;
}

}  // namespace korvane::cmd::view
