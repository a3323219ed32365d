/*
 * Turns YAML text into a PollConfig by way of reader tables. A table pairs key names with small
 * functions that write straight into fields of the result; readMapping walks a YAML mapping and
 * hands each value to its key's reader, and readers of sections and lists lead back into
 * readMapping for the level below. A value of the wrong shape stops the parse with an error, while
 * unknown keys are collected in the config's warnings and the parse goes on. loadPollConfig puts
 * file reading and environment expansion in front of this, and the device check and default
 * interval behind it.
 */
#include "poll/config.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "base/edit_distance.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"

namespace korvane::poll {

namespace {

// yaml-cpp counts lines from 0, people from 1.
int lineOf(const YAML::Node& n) {
  return n.Mark().line + 1;
}

Error badValue(const YAML::Node& n, std::string_view key, std::string_view want) {
  return errorf("line {}: {}: expected {}", lineOf(n), key, want);
}

// How a mapping's keys are read: one reader per known key, in the file's
// key order.
using Reader = std::function<Result<>(const YAML::Node& value)>;
using Readers = std::vector<std::pair<std::string_view, Reader>>;

// The warning for a key no reader knows, with the closest known key when a
// typing slip explains it.
std::string unknownKey(std::string_view key, std::string_view place, const Readers& readers) {
  std::string msg = fmt::format("unknown key {} {}", quote(key), place);
  constexpr size_t maxSlips = 2;
  std::string_view best;
  // One more than the limit, so that the strict comparison below accepts distances up to 2 and
  // nothing beyond.
  size_t bestDistance = maxSlips + 1;
  for (const auto& [known, reader] : readers) {
    const size_t d = editDistance(key, known, {.ignoreCase = true, .swaps = true});
    // The size test refuses a match that amounts to replacing the whole known key. On a tie the
    // earlier key in the table stays: "xif" is one slip from both "dif" and "vif", and the extract
    // table lists "dif" first.
    if (d < bestDistance && d < known.size()) {
      best = known;
      bestDistance = d;
    }
  }
  if (!best.empty()) msg += fmt::format(" (did you mean {}?)", quote(best));
  return msg;
}

// Reads every key of a mapping with its reader; null reads as an empty
// mapping. A key given twice is refused, as one of its values would be lost
// unseen; a key no reader knows is a warning naming `place`.
Result<> readMapping(const YAML::Node& node, std::string_view what, std::string_view place,
                     const Readers& readers, std::vector<std::string>& warnings) {
  // A section name with nothing after it lands here, as does an empty file; the target keeps its
  // defaults.
  if (node.IsNull()) return {};
  if (!node.IsMap()) return fail(badValue(node, what, "a mapping"));
  std::set<std::string> seen;
  for (const auto& entry : node) {
    // A key that is itself a list or mapping cannot match a reader; it is passed over without a
    // warning.
    if (!entry.first.IsScalar()) continue;
    const std::string key = entry.first.Scalar();
    // The key is recorded before it is looked up, so an unknown key given twice is an error as
    // well, not two warnings.
    if (!seen.insert(key).second) {
      return fail(errorf("line {}: {}: key {} given twice", lineOf(entry.first), what, quote(key)));
    }
    const auto reader = std::find_if(readers.begin(), readers.end(),
                                     [&key](const auto& r) { return r.first == key; });
    if (reader == readers.end()) {
      warnings.push_back(unknownKey(key, place, readers));
      continue;
    }
    // The first failing reader ends the mapping. Fields read before it stay written, which does no
    // harm because the callers pass the error up and drop the half-filled config.
    TRY(reader->second(entry.second));
  }
  return {};
}

// The returned reader keeps a reference to `out` and a view of `key`: the field must outlive the
// reader, and the key has to be a literal or something equally lasting. A null value clears the
// field, the same as leaving the key out.
Reader text(std::string_view key, std::string& out) {
  return [key, &out](const YAML::Node& n) -> Result<> {
    if (n.IsNull()) {
      out.clear();
      return {};
    }
    if (!n.IsScalar()) return fail(badValue(n, key, "a text"));
    // Scalar() gives the characters as written, with no YAML typing, so a dif of 04 stays "04" and
    // does not turn into the number 4.
    out = n.Scalar();
    return {};
  };
}

Reader texts(std::string_view key, std::vector<std::string>& out) {
  return [key, &out](const YAML::Node& n) -> Result<> {
    out.clear();
    if (n.IsNull()) return {};
    if (!n.IsSequence()) return fail(badValue(n, key, "a list of texts"));
    for (const auto& item : n) {
      // A null item is kept as an empty text rather than dropped, so the items after it keep their
      // positions: [a, ~, b] gives three entries. The error carries the line of the offending
      // item, not of the list.
      if (!item.IsScalar() && !item.IsNull()) return fail(badValue(item, key, "a list of texts"));
      out.push_back(item.IsNull() ? std::string() : item.Scalar());
    }
    return {};
  };
}

Reader scale(double& out) {
  return [&out](const YAML::Node& n) -> Result<> {
    if (n.IsNull()) {
      // Null gives 0, which ExtractConf takes as unscaled.
      out = 0;
      return {};
    }
    if (!n.IsScalar()) return fail(badValue(n, "scale", "a number"));
    auto value = parseFloat(n.Scalar());
    if (!value) return fail(badValue(n, "scale", "a number, not " + quote(n.Scalar())));
    out = *value;
    return {};
  };
}

// Items of a list of mappings, each read by `item` with its position.
template <class T>
Reader list(std::string_view key, std::vector<T>& out,
            std::function<Result<>(const YAML::Node&, size_t, T&)> item) {
  return [key, &out, item = std::move(item)](const YAML::Node& n) -> Result<> {
    out.clear();
    if (n.IsNull()) return {};
    if (!n.IsSequence()) return fail(badValue(n, key, "a list"));
    for (const auto& node : n) {
      // The item is read into a local that the item's own readers refer to. Those readers are gone
      // when `item` returns, so moving the value into the vector afterwards leaves no reference
      // behind. Until then out.size() is the item's index, starting at 0.
      T value{};
      TRY(item(node, out.size(), value));
      out.push_back(std::move(value));
    }
    return {};
  };
}

Result<> readExtract(const YAML::Node& n, std::string_view place, ExtractConf& r,
                     std::vector<std::string>& warnings) {
  // Built anew for each rule, since the readers are bound to the fields of this one `r`.
  const Readers readers = {
      {"key", text("key", r.key)},
      {"dif", text("dif", r.dif)},
      {"dife", texts("dife", r.dife)},
      {"vif", text("vif", r.vif)},
      {"vife", texts("vife", r.vife)},
      {"scale", scale(r.scale)},
      {"output_unit", text("output_unit", r.outputUnit)},
      {"dimensions", text("dimensions", r.dimensions)},
  };
  return readMapping(n, "extract", place, readers, warnings);
}

Result<> readDevice(const YAML::Node& n, size_t i, PollDeviceConf& d,
                    std::vector<std::string>& warnings) {
  // Kept without "in " because the extract reader builds on it: an unknown key in the second rule
  // of the first device is reported "in device[0] extract[1]".
  const std::string place = fmt::format("device[{}]", i);
  const Readers readers = {
      {"uri", text("uri", d.uri)},
      {"topic", text("topic", d.topic)},
      {"presence_topic", text("presence_topic", d.presenceTopic)},
      {"addresses", texts("addresses", d.addresses)},
      {"extract", list<ExtractConf>("extract", d.extract,
                                    [&](const YAML::Node& node, size_t j, ExtractConf& r) {
                                      // The formatted place is a temporary that lives until
                                      // readExtract returns; the view of it is not kept beyond the
                                      // call.
                                      return readExtract(node,
                                                         fmt::format("in {} extract[{}]", place, j),
                                                         r, warnings);
                                    })},
      {"profile", text("profile", d.profile)},
      {"cov", text("cov", d.cov)},
      {"cov_lifetime", text("cov_lifetime", d.covLifetime)},
  };
  return readMapping(n, "devices", "in " + place, readers, warnings);
}

Result<> readNATS(const YAML::Node& n, PollNATSConfig& c, std::vector<std::string>& warnings) {
  const Readers readers = {
      {"url", text("url", c.url)},
      {"creds", text("creds", c.creds)},
      {"nkey", text("nkey", c.nkey)},
      {"user", text("user", c.user)},
      {"password", text("password", c.password)},
      {"hold_limit", text("hold_limit", c.holdLimit)},
      {"ping_interval", text("ping_interval", c.pingInterval)},
      {"ack_wait", text("ack_wait", c.ackWait)},
      {"jetstream", text("jetstream", c.jetstream)},
      {"stream", text("stream", c.stream)},
  };
  return readMapping(n, "nats", "in nats", readers, warnings);
}

Result<> readMQTT(const YAML::Node& n, PollMQTTConfig& c, std::vector<std::string>& warnings) {
  const Readers readers = {
      {"url", text("url", c.url)},
      {"client_id", text("client_id", c.clientID)},
      {"user", text("user", c.user)},
      {"password", text("password", c.password)},
      {"ca_file", text("ca_file", c.caFile)},
      {"cert_file", text("cert_file", c.certFile)},
      {"key_file", text("key_file", c.keyFile)},
      {"qos", text("qos", c.qos)},
      {"keepalive", text("keepalive", c.keepalive)},
      {"status_topic", text("status_topic", c.statusTopic)},
      {"hold_limit", text("hold_limit", c.holdLimit)},
      {"homeassistant", text("homeassistant", c.homeAssistant)},
      {"homeassistant_prefix", text("homeassistant_prefix", c.homeAssistantPrefix)},
  };
  return readMapping(n, "mqtt", "in mqtt", readers, warnings);
}

Result<> readMetrics(const YAML::Node& n, PollMetricsConfig& c,
                     std::vector<std::string>& warnings) {
  const Readers readers = {{"listen", text("listen", c.listen)}};
  return readMapping(n, "metrics", "in metrics", readers, warnings);
}

Result<PollConfig> readConfig(const YAML::Node& root) {
  PollConfig c;
  const Readers readers = {
      {"interval", text("interval", c.interval)},
      {"delay", text("delay", c.delay)},
      {"concurrency", text("concurrency", c.concurrency)},
      {"nats",
       [&c](const YAML::Node& n) {
         // Set on meeting the key, before its value is looked at, so a bare "nats:" counts as a
         // present section with all its texts empty. The mqtt and metrics readers do the same.
         c.hasNATS = true;
         return readNATS(n, c.nats, c.warnings);
       }},
      {"mqtt",
       [&c](const YAML::Node& n) {
         c.hasMQTT = true;
         return readMQTT(n, c.mqtt, c.warnings);
       }},
      {"metrics",
       [&c](const YAML::Node& n) {
         c.hasMetrics = true;
         return readMetrics(n, c.metrics, c.warnings);
       }},
      {"devices", list<PollDeviceConf>("devices", c.devices,
                                       [&c](const YAML::Node& n, size_t i, PollDeviceConf& d) {
                                         return readDevice(n, i, d, c.warnings);
                                       })},
  };
  // The readers refer to `c` and the warnings go into it as well, so it is returned only once the
  // table has done its work.
  TRY(readMapping(root, "config", "at top level", readers, c.warnings));
  return c;
}

}  // namespace

Result<PollConfig> parsePollConfig(std::string_view text) {
  // yaml-cpp reports malformed text by throwing. Catching its base exception here keeps callers to
  // a single error path, the Result.
  try {
    return readConfig(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& e) {
    return fail(Error(e.what()));
  }
}

Result<PollConfig> loadPollConfig(const std::string& path, const EnvLookup& env) {
  const std::string text = TRY(platform::readFile(path));
  // Expansion works on the raw text before YAML sees it, so a variable's value is parsed as YAML
  // like the text around it, and the lines named in errors are those of the expanded text.
  auto expanded = expandEnv(text, env);
  if (!expanded) return fail(expanded.error());
  auto config = parsePollConfig(*expanded);
  if (!config) return fail(wrapf(config.error(), "parse config"));
  // An absent key, a null and an empty list all end up here; parsePollConfig by itself accepts
  // them.
  if (config->devices.empty()) return fail(Error("no devices configured"));
  if (config->interval.empty()) config->interval = "5m";
  return config;
}

}  // namespace korvane::poll
