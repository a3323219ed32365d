#include "poll/messages.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "base/json.hpp"
#include "base/text.hpp"
#include "poll/match.hpp"
#include "profile/matcher.hpp"
#include "proto/mbus/decode.hpp"

namespace korvane::poll {

namespace {

// The log lines of one message kind, before ": " and the error.
struct Lines {
  std::string_view render;
  std::string_view json;
  std::string_view publish;
};
constexpr Lines presenceLines = {"presence topic render", "presence json", "presence publish"};
constexpr Lines dataLines = {"topic render", "json", "publish"};

// Renders the subject, encodes the body and publishes it.
void deliver(Sink sink, const Template& tpl, const topicVars& vars, const json::Value& body,
             const Lines& lines) {
  auto subject = renderTopic(tpl, vars);
  if (!subject) {
    sink.log << fmt::format("korvane poll: {}: {}\n", lines.render, subject.error());
    return;
  }
  auto payload = json::write(body);
  if (!payload) {
    sink.log << fmt::format("korvane poll: {}: {}\n", lines.json, payload.error());
    return;
  }
  if (auto sent = sink.pub.Publish(*subject, *payload); !sent) {
    sink.log << fmt::format("korvane poll: {} {}: {}\n", lines.publish, *subject, sent.error());
  }
}

json::Value pollMessage(const proto::Value& v) {
  json::Object o;
  json::add(o, "spec", v.Spec.toJSON());
  json::add(o, "bytes", hexSpaced(v.Bytes));
  json::Value decoded = proto::decodedToJSON(v.Decoded);
  if (!std::holds_alternative<std::nullptr_t>(decoded.variant())) {
    json::add(o, "decoded", std::move(decoded));
  }
  json::add(o, "ts", formatTimestampLocal(v.TS));
  return o;
}

json::Value extractMessage(double value, std::string_view unit, std::string_view dimensions,
                           const proto::Value& v) {
  json::Object o;
  json::add(o, "value", value);
  json::add(o, "unit", unit);
  json::add(o, "dimensions", dimensions);
  json::add(o, "addr", v.Spec.Addr);
  json::add(o, "ts", formatTimestampUTC(v.TS));
  return o;
}

const mbus::DecodedFrame* decodedFrame(const proto::Value& v) {
  const auto* obj = std::get_if<std::shared_ptr<const proto::DecodedObject>>(&v.Decoded);
  return obj == nullptr ? nullptr : dynamic_cast<const mbus::DecodedFrame*>(obj->get());
}

// The profile's measured points found in the frame, unscaled, by point name.
std::map<std::string, double> measuredPoints(Sink sink, const profile::Profile& prof,
                                             const mbus::DecodedFrame& frame, uint16_t addr) {
  std::map<std::string, double> measured;
  for (const auto& [name, point] : prof.Points) {
    auto m = profile::ParseMBusMatcher(point.Addr);
    if (!m) {
      sink.log << fmt::format("korvane poll: profile {} point {}: {}\n", quote(prof.Name),
                              quote(name), m.error());
      continue;
    }
    const mbus::Record* r = matchProfileRecord(frame.Records, m->DIF, m->DIFE, m->VIF, m->VIFE);
    if (r == nullptr) {
      sink.log << fmt::format("korvane poll: profile {}: no match for {} on addr {}\n",
                              quote(prof.Name), quote(name), addr);
      continue;
    }
    measured[name] = toFloat64(r->Value);
  }
  return measured;
}

}  // namespace

void publishPresence(Sink sink, const Template& tpl, bool online, std::string_view errorText,
                     WallTime at, topicVars vars, const proto::ReadSpec& spec) {
  vars.Address = std::to_string(spec.Addr);
  json::Object o;
  json::add(o, "online", online);
  json::add(o, "addr", spec.Addr);
  json::add(o, "ts", formatTimestampUTC(at));
  if (!online && !errorText.empty()) json::add(o, "error", errorText);
  deliver(sink, tpl, vars, o, presenceLines);
}

void publishPerAddr(Sink sink, const Template& tpl, topicVars vars, const proto::Value& value) {
  const proto::ReadSpec& spec = value.Spec;
  vars.Kind = spec.Kind;
  if (spec.Kind == "bacnet") {
    vars.Addr = spec.Object;
    std::replace(vars.Addr.begin(), vars.Addr.end(), '.', '-');
  } else {
    vars.Addr = std::to_string(spec.Addr);
  }
  vars.Count = std::to_string(spec.Count);
  vars.Format = spec.Format;
  deliver(sink, tpl, vars, pollMessage(value), dataLines);
}

void publishBatch(Sink sink, const Template& tpl, std::span<const proto::Value> values,
                  const topicVars& vars) {
  json::Array list;
  for (const proto::Value& v : values) list.push_back(pollMessage(v));
  deliver(sink, tpl, vars, std::move(list), dataLines);
}

void publishExtracted(Sink sink, const Template& tpl, std::span<const extractConf> rules,
                      topicVars vars, const proto::Value& value) {
  const uint16_t addr = value.Spec.Addr;
  const mbus::DecodedFrame* frame = decodedFrame(value);
  if (frame == nullptr) {
    sink.log << fmt::format("korvane poll: extract: no decoded frame for addr {}\n", addr);
    return;
  }
  vars.Address = std::to_string(addr);
  for (const extractConf& rule : rules) {
    const mbus::Record* r = matchRecord(frame->Records, rule);
    if (r == nullptr) {
      sink.log << fmt::format("korvane poll: extract: no match for {} on addr {}\n",
                              quote(rule.key), addr);
      continue;
    }
    double number = toFloat64(r->Value);
    if (rule.scale != 0) number *= rule.scale;
    vars.Key = rule.key;
    deliver(sink, tpl, vars, extractMessage(number, rule.outputUnit, rule.dimensions, value),
            dataLines);
  }
}

void publishProfile(Sink sink, const Template& tpl, const profile::Profile& prof, topicVars vars,
                    const proto::Value& value) {
  const uint16_t addr = value.Spec.Addr;
  const mbus::DecodedFrame* frame = decodedFrame(value);
  if (frame == nullptr) {
    sink.log << fmt::format("korvane poll: profile {}: no decoded frame for addr {}\n",
                            quote(prof.Name), addr);
    return;
  }
  vars.Address = std::to_string(addr);
  for (const profile::Sample& s : prof.Resolve(measuredPoints(sink, prof, *frame, addr))) {
    if (s.Err) {
      sink.log << fmt::format("korvane poll: profile {}: {}: {}\n", quote(prof.Name), s.Key,
                              *s.Err);
      continue;
    }
    vars.Key = s.Key;
    deliver(sink, tpl, vars, extractMessage(s.Value, s.Unit, "", value), dataLines);
  }
}

}  // namespace korvane::poll
