#include "cmd/view/readings.hpp"

#include <algorithm>
#include <variant>

#include "base/text.hpp"
#include "cmd/read_output.hpp"
#include "proto/mbus_app/frame.hpp"

namespace korvane::cmd::view {

namespace {

enum class Layout { Modbus, MBus, BACnet };

Layout layoutOf(std::span<const proto::ReadSpec> specs) {
  if (!specs.empty() && specs[0].Kind == "mbus") return Layout::MBus;
  if (!specs.empty() && specs[0].Kind == "bacnet") return Layout::BACnet;
  return Layout::Modbus;
}

std::vector<std::string> headersOf(Layout layout) {
  switch (layout) {
    case Layout::MBus:
      return {"address", "quantity", "value", "unit", "storage", "tariff", "subunit", "function"};
    case Layout::BACnet:
      return {"object", "property", "value"};
    case Layout::Modbus:
      break;
  }
  return {"address", "format", "value", "raw"};
}

// The address as the user writes it: "holding/0:4@f32be", "mbus/5".
std::string addressText(const proto::ReadSpec& spec) {
  std::string out = spec.Kind + "/";
  if (!spec.Secondary.empty()) {
    out += "sec:" + spec.Secondary;
  } else {
    out += std::to_string(spec.Addr);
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
          return std::to_string(x);
        }
      },
      v);
}

const mbus::DecodedFrame* frameOf(const proto::Value& v) {
  const auto* object = std::get_if<std::shared_ptr<const proto::DecodedObject>>(&v.Decoded);
  return object ? dynamic_cast<const mbus::DecodedFrame*>(object->get()) : nullptr;
}

void addMBusRows(Table& t, const proto::Value& v) {
  const std::string address = addressText(v.Spec);
  const mbus::DecodedFrame* frame = frameOf(v);
  if (frame == nullptr || frame->Records.empty()) {
    t.rows.push_back(
        {address, "", frame ? "no records" : formatBytes(v.Bytes), "", "", "", "", ""});
    return;
  }
  for (const mbus::Record& r : frame->Records) {
    const std::string quantity = r.Quantity.empty() ? r.VIFRaw : std::string(r.Quantity);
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

void addBACnetRow(Table& t, const proto::Value& v) {
  const std::string& object = v.Spec.Object;
  const size_t dot = object.find('.');
  t.rows.push_back({object.substr(0, dot), dot == std::string::npos ? "pv" : object.substr(dot + 1),
                    valueText(v.Decoded)});
}

void addModbusRow(Table& t, const proto::Value& v) {
  t.rows.push_back(
      {addressText(v.Spec), v.Spec.Format, valueText(v.Decoded), formatBytes(v.Bytes)});
}

void addFailedRow(Table& t, Layout layout, const proto::ReadSpec& spec, const Error& err) {
  std::vector<std::string> row(t.headers.size());
  row[0] = layout == Layout::BACnet ? spec.Object : addressText(spec);
  row[valueColumn(t)] = "error: " + err.message();
  t.rows.push_back(std::move(row));
}

}  // namespace

size_t valueColumn(const Table& table) {
  const auto at = std::find(table.headers.begin(), table.headers.end(), "value");
  return static_cast<size_t>(at - table.headers.begin());
}

Table readingsTable(std::span<const proto::ReadSpec> specs,
                    std::span<const proto::Reading> readings) {
  const Layout layout = layoutOf(specs);
  Table t{.headers = headersOf(layout), .rows = {}};
  for (size_t i = 0; i < readings.size() && i < specs.size(); ++i) {
    const Result<proto::Value>& got = readings[i].Got;
    if (!got) {
      addFailedRow(t, layout, specs[i], got.error());
    } else if (layout == Layout::MBus) {
      addMBusRows(t, *got);
    } else if (layout == Layout::BACnet) {
      addBACnetRow(t, *got);
    } else {
      addModbusRow(t, *got);
    }
  }
  return t;
}

}  // namespace korvane::cmd::view
