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

namespace korvane::poll {

namespace {

// The log lines of one message kind, before ": " and the error.
struct Lines {
  std::string_view render;
  std::string_view json;
  std::string_view publish;
  Retain retain;  // presence is kept for late subscribers, data is not
};
constexpr Lines presenceLines = {"presence topic render", "presence json", "presence publish",
                                 Retain::yes};
// The first three texts go between "korvane poll: " and the error, so a body that cannot be
// written is logged as "korvane poll: json: <error>".
constexpr Lines dataLines = {"topic render", "json", "publish", Retain::no};

// The reading a message is for, as the log names it: the device and, but
// for a batch, the address ("mbus+tcp://gw:10001 mbus/5").
std::string readingText(const Sink& sink, const proto::ReadSpec* spec) {
  if (spec == nullptr) return std::string(sink.origin);
  return fmt::format("{} {}/{}", sink.origin, spec->Kind, addressText(*spec));
}

// Renders the subject, writes the body (a function of a json::Writer) and
// publishes it. Each thread builds its subjects and messages in buffers it
// reuses; the publisher keeps the one copy it needs until the server has it.
// `spec` is the address the message is for, null for a batch.
template <class Body>
void deliver(Sink sink, const Template& tpl, const TopicVars& vars, const Body& body,
             const Lines& lines, const proto::ReadSpec* spec) {
  thread_local std::string subject;
  if (auto rendered = renderTopic(tpl, vars, subject); !rendered) {
    sink.log.Write(fmt::format("korvane poll: {}: {}\n", lines.render, rendered.error()));
    return;
  }
  thread_local std::string payload;
  if (auto written = json::writeTo(payload, body); !written) {
    sink.log.Write(fmt::format("korvane poll: {}: {}\n", lines.json, written.error()));
    return;
  }
  // Only a subject the server cannot carry is refused. The warning is the
  // reading's, whatever subject it rendered (one with a timestamp differs
  // every time): named once with the reading it was for, then counted, and
  // cleared when the reading publishes again.
  const auto warning = [&] {
    return fmt::format("{} for {}", lines.publish, readingText(sink, spec));
  };
  if (auto sent = sink.pub.Publish(subject, payload, lines.retain); !sent) {
    std::string line = fmt::format("korvane poll: {} {}: {}", lines.publish, subject, sent.error());
    if (!sink.origin.empty()) line += fmt::format(" (for {})", readingText(sink, spec));
    sink.log.Warn(warning(), line + "\n");
    return;
  }
  sink.log.Ok(warning);
}

// A reading can lack a decoded value in two ways: the variant holds nothing, or it holds a shared
// pointer that is null. Both count as null here, so the "decoded" key is left out instead of being
// written without content.
bool decodesToNull(const proto::Decoded& d) {
  if (const auto* obj = std::get_if<std::shared_ptr<const proto::DecodedObject>>(&d)) {
    return *obj == nullptr;
  }
  return std::holds_alternative<std::monostate>(d);
}

void writePollMessage(json::Writer& w, const proto::Value& v) {
  w.beginObject();
  w.member("spec", v.Spec);
  w.member("bytes", hexSpaced(v.Bytes));
  if (!decodesToNull(v.Decoded)) {
    w.key("decoded");
    proto::writeDecoded(w, v.Decoded);
  }
  if (!v.Values.empty()) {
    w.key("values");
    w.beginArray();
    for (const proto::Decoded& d : v.Values) proto::writeDecoded(w, d);
    w.endArray();
  }
  w.member("ts", formatTimestampLocal(v.TS));
  w.endObject();
}

// `ts` is the reading's time, written once for all the messages of one
// reading; `object` the BACnet object read, left out when empty.
auto extractMessage(double value, std::string_view unit, std::string_view dimensions, uint16_t addr,
                    std::string_view object, std::string_view ts) {
  return [=](json::Writer& w) {
    w.beginObject();
    w.member("value", value);
    w.member("unit", unit);
    w.member("dimensions", dimensions);
    w.member("addr", addr);
    if (!object.empty()) w.member("object", object);
    w.member("ts", ts);
    w.endObject();
  };
}

// The records of a value made of them (a decoded M-Bus frame), or nullptr.
const proto::RecordSet* decodedRecords(const proto::Value& v) {
  const auto* obj = std::get_if<std::shared_ptr<const proto::DecodedObject>>(&v.Decoded);
  return obj == nullptr || *obj == nullptr ? nullptr : (*obj)->records();
}

// The subject of a repeated warning about `what` on one address of the
// device: "extract \"energy\" on mbus+tcp://gw:10001 addr 5".
std::string about(const Sink& sink, std::string_view what, uint16_t addr) {
  if (sink.origin.empty()) return fmt::format("{} on addr {}", what, addr);
  return fmt::format("{} on {} addr {}", what, sink.origin, addr);
}

// The profile's measured points found in the records, unscaled, by point name.
std::map<std::string, double> measuredPoints(Sink sink, const ProfileRules& rules,
                                             std::span<const proto::RecordView> records,
                                             uint16_t addr) {
  const std::string& profileName = rules.profile.Name;
  std::map<std::string, double> measured;
  for (const ProfilePoint& point : rules.points) {
    const auto* pattern = std::get_if<Result<RecordPattern>>(&point.where);
    if (pattern == nullptr) continue;  // read at an address of its own
    if (!*pattern) {
      sink.log.Warn(point.what,
                    fmt::format("korvane poll: {}: {}\n", point.what, pattern->error()));
      continue;
    }
    const auto subject = [&] { return about(sink, point.what, addr); };
    const auto r = matchRecord(records, **pattern);
    if (!r) {
      sink.log.Warn(subject(), fmt::format("korvane poll: profile {}: no match for {} on addr {}\n",
                                           quote(profileName), quote(point.name), addr));
      continue;
    }
    auto number = recordNumber(*r);
    if (!number) {
      sink.log.Warn(subject(),
                    fmt::format("korvane poll: profile {}: {} on addr {}: no numeric value ({})\n",
                                quote(profileName), quote(point.name), addr, number.error()));
      continue;
    }
    sink.log.Ok(subject);
    measured[point.name] = *number;
  }
  return measured;
}

// The records of `frame`, each a call through it, into a buffer this thread
// reuses: once for all the rules or points of a reading.
std::span<const proto::RecordView> recordViews(const proto::RecordSet& frame) {
  thread_local std::vector<proto::RecordView> records;
  records.clear();
  for (size_t i = 0; i < frame.size(); ++i) records.push_back(frame.at(i));
  return records;
}

// A value of the whole device, not of one of its readings: its address and time.
struct DeviceReading {
  std::string address;
  WallTime ts;
};

// Publishes each resolved sample of `prof` that has a value, as the reading
// `readingOf(key)` says (its address, object and time), or as `device`'s
// where that is null; one that has none is a warning.
template <class ReadingOf>
void publishSamples(Sink sink, const Template& tpl, const profile::Profile& prof,
                    const TopicVars& vars, const std::vector<profile::Sample>& samples,
                    const ReadingOf& readingOf, const DeviceReading& device) {
  TopicVars sampleVars = vars;
  for (const profile::Sample& s : samples) {
    const proto::Value* reading = readingOf(s.Key);
    const uint16_t addr = reading == nullptr ? 0 : reading->Spec.Addr;
    const auto subject = [&] {
      return about(sink, fmt::format("profile {} value {}", quote(prof.Name), quote(s.Key)), addr);
    };
    if (s.Err) {
      sink.log.Warn(subject(), fmt::format("korvane poll: profile {}: {}: {}\n", quote(prof.Name),
                                           s.Key, *s.Err));
      continue;
    }
    sink.log.Ok(subject);
    sampleVars.Address = reading == nullptr ? device.address : addressText(reading->Spec);
    sampleVars.Key = s.Key;
    const std::string_view object =
        reading == nullptr ? std::string_view() : std::string_view(reading->Spec.Object);
    const std::string ts = formatTimestampUTC(reading == nullptr ? device.ts : reading->TS);
    deliver(sink, tpl, sampleVars, extractMessage(s.Value, s.Unit, "", addr, object, ts), dataLines,
            reading == nullptr ? nullptr : &reading->Spec);
  }
}

}  // namespace

std::string addressText(const proto::ReadSpec& spec) {
  if (spec.Kind == "wmbus") return spec.Secondary;  // the meter's ID
  if (spec.Kind != "bacnet") return std::to_string(spec.Addr);
  std::string text = spec.Object;
  std::replace(text.begin(), text.end(), '.', '-');
  return text;
}

TopicVars perAddressVars(TopicVars vars, const proto::ReadSpec& spec) {
  vars.Kind = spec.Kind;
  vars.Addr = addressText(spec);
  vars.Count = std::to_string(spec.Count);
  vars.Format = spec.Format;
  return vars;
}

void publishPresence(Sink sink, const Template& tpl, bool online, std::string_view errorText,
                     WallTime at, TopicVars vars, const proto::ReadSpec& spec) {
  vars.Address = addressText(spec);
  const auto body = [&](json::Writer& w) {
    w.beginObject();
    w.member("online", online);
    w.member("addr", spec.Addr);
    w.member("kind", spec.Kind);  // holding/0 and input/0 are two addresses
    if (!spec.Object.empty()) w.member("object", spec.Object);
    w.member("ts", formatTimestampUTC(at));
    if (!online && !errorText.empty()) w.member("error", errorText);
    w.endObject();
  };
  deliver(sink, tpl, vars, body, presenceLines, &spec);
}

void publishPerAddr(Sink sink, const Template& tpl, TopicVars vars, const proto::Value& value) {
  const proto::ReadSpec& spec = value.Spec;
  deliver(
      sink, tpl, perAddressVars(std::move(vars), spec),
      [&value](json::Writer& w) { writePollMessage(w, value); }, dataLines, &spec);
}

void publishBatch(Sink sink, const Template& tpl, std::span<const proto::Value> values,
                  const TopicVars& vars) {
  const auto body = [values](json::Writer& w) {
    w.beginArray();
    for (const proto::Value& v : values) writePollMessage(w, v);
    w.endArray();
  };
  deliver(sink, tpl, vars, body, dataLines, nullptr);
}

void publishExtracted(Sink sink, const Template& tpl, std::span<const ExtractRule> rules,
                      TopicVars vars, const proto::Value& value) {
  const uint16_t addr = value.Spec.Addr;
  const proto::RecordSet* frame = decodedRecords(value);
  const auto frameSubject = [&] { return about(sink, "extract", addr); };
  if (frame == nullptr) {
    sink.log.Warn(frameSubject(),
                  fmt::format("korvane poll: extract: no decoded frame for addr {}\n", addr));
    return;
  }
  sink.log.Ok(frameSubject);
  vars.Address = addressText(value.Spec);
  const std::string ts = formatTimestampUTC(value.TS);
  const std::span<const proto::RecordView> records = recordViews(*frame);
  for (const auto& [rule, pattern] : rules) {
    const auto subject = [&] { return about(sink, "extract " + quote(rule.key), addr); };
    const auto r = matchRecord(records, pattern);
    if (!r) {
      sink.log.Warn(subject(), fmt::format("korvane poll: extract: no match for {} on addr {}\n",
                                           quote(rule.key), addr));
      continue;
    }
    auto number = recordNumber(*r);
    if (!number) {
      sink.log.Warn(subject(),
                    fmt::format("korvane poll: extract: {} on addr {}: no numeric value ({})\n",
                                quote(rule.key), addr, number.error()));
      continue;
    }
    sink.log.Ok(subject);
    if (rule.scale != 0) *number *= rule.scale;
    vars.Key = rule.key;
    deliver(sink, tpl, vars,
            extractMessage(*number, rule.outputUnit, rule.dimensions, addr, "", ts), dataLines,
            &value.Spec);
  }
}

void publishProfile(Sink sink, const Template& tpl, const ProfileRules& rules,
                    const TopicVars& vars, const proto::Value& value) {
  const profile::Profile& prof = rules.profile;
  const uint16_t addr = value.Spec.Addr;
  const proto::RecordSet* frame = decodedRecords(value);
  const auto frameSubject = [&] { return about(sink, "profile " + quote(prof.Name), addr); };
  if (frame == nullptr) {
    sink.log.Warn(frameSubject(),
                  fmt::format("korvane poll: profile {}: no decoded frame for addr {}\n",
                              quote(prof.Name), addr));
    return;
  }
  sink.log.Ok(frameSubject);
  publishSamples(
      sink, tpl, prof, vars, prof.Resolve(measuredPoints(sink, rules, recordViews(*frame), addr)),
      [&](const std::string&) { return &value; }, DeviceReading{.address = {}, .ts = value.TS});
}

void publishPointReadings(Sink sink, const Template& tpl, const ProfileRules& rules,
                          const TopicVars& vars, std::span<const proto::Value> values) {
  const profile::Profile& prof = rules.profile;
  std::map<std::string, const proto::Value*> readingOf;
  std::map<std::string, double> measured;
  WallTime newest{};
  for (const ProfilePoint& point : rules.points) {
    const auto* spec = std::get_if<proto::ReadSpec>(&point.where);
    if (spec == nullptr) continue;
    const auto v = std::ranges::find(values, *spec, &proto::Value::Spec);
    if (v == values.end()) continue;  // its read failed, and said so
    const auto subject = [&] { return about(sink, point.what, 0); };
    auto number = decodedNumber(v->Decoded);
    if (!number) {
      sink.log.Warn(subject(),
                    fmt::format("korvane poll: profile {}: {} on {}: no numeric value ({})\n",
                                quote(prof.Name), quote(point.name), spec->Object, number.error()));
      continue;
    }
    sink.log.Ok(subject);
    readingOf[point.name] = &*v;
    measured[point.name] = *number;
    newest = std::max(newest, v->TS);
  }
  if (measured.empty()) return;  // nothing read: the reads' own lines said why
  // A derived value is the device object's ("dev40"), at the time of its
  // newest reading.
  publishSamples(
      sink, tpl, prof, vars, prof.Resolve(measured),
      [&](const std::string& key) -> const proto::Value* {
        const auto found = readingOf.find(key);
        return found == readingOf.end() ? nullptr : found->second;
      },
      DeviceReading{.address = "dev" + vars.Device, .ts = newest});
}

}  // namespace korvane::poll
