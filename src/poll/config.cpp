#include "poll/config.hpp"

#include <yaml-cpp/yaml.h>

#include <functional>
#include <set>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"

namespace korvane::poll {

namespace {

using Field = std::function<Result<>(const std::string& key, const YAML::Node& value)>;

int lineOf(const YAML::Node& n) {
  return n.Mark().line + 1;
}

Error badValue(const YAML::Node& n, std::string_view key, std::string_view want) {
  return errorf("line {}: {}: expected {}", lineOf(n), key, want);
}

// Calls `field` for every key of a mapping; null reads as an empty mapping.
// A key given twice is refused, as one of its values would be lost unseen.
Result<> readMapping(const YAML::Node& node, std::string_view what, const Field& field) {
  if (node.IsNull()) return {};
  if (!node.IsMap()) return fail(badValue(node, what, "a mapping"));
  std::set<std::string> seen;
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    const std::string key = entry.first.Scalar();
    if (!seen.insert(key).second) {
      return fail(errorf("line {}: {}: key {} given twice", lineOf(entry.first), what, quote(key)));
    }
    TRY(field(key, entry.second));
  }
  return {};
}

Result<> readText(const YAML::Node& n, std::string_view key, std::string& out) {
  if (n.IsNull()) {
    out.clear();
    return {};
  }
  if (!n.IsScalar()) return fail(badValue(n, key, "a text"));
  out = n.Scalar();
  return {};
}

Result<> readTexts(const YAML::Node& n, std::string_view key, std::vector<std::string>& out) {
  out.clear();
  if (n.IsNull()) return {};
  if (!n.IsSequence()) return fail(badValue(n, key, "a list of texts"));
  for (const auto& item : n) {
    if (!item.IsScalar() && !item.IsNull()) return fail(badValue(item, key, "a list of texts"));
    out.push_back(item.IsNull() ? std::string() : item.Scalar());
  }
  return {};
}

Result<> readScale(const YAML::Node& n, double& out) {
  if (n.IsNull()) {
    out = 0;
    return {};
  }
  if (!n.IsScalar()) return fail(badValue(n, "scale", "a number"));
  auto value = parseFloat(n.Scalar());
  if (!value) return fail(badValue(n, "scale", "a number, not " + quote(n.Scalar())));
  out = *value;
  return {};
}

// Items of a list of mappings, each read by `item`.
template <class T>
Result<> readList(const YAML::Node& n, std::string_view key, std::vector<T>& out,
                  const std::function<Result<>(const YAML::Node&, T&)>& item) {
  out.clear();
  if (n.IsNull()) return {};
  if (!n.IsSequence()) return fail(badValue(n, key, "a list"));
  for (const auto& node : n) {
    T value{};
    TRY(item(node, value));
    out.push_back(std::move(value));
  }
  return {};
}

Result<> readExtract(const YAML::Node& n, extractConf& r) {
  return readMapping(n, "extract", [&r](const std::string& key, const YAML::Node& v) -> Result<> {
    if (key == "key") return readText(v, key, r.key);
    if (key == "dif") return readText(v, key, r.dif);
    if (key == "dife") return readTexts(v, key, r.dife);
    if (key == "vif") return readText(v, key, r.vif);
    if (key == "vife") return readTexts(v, key, r.vife);
    if (key == "scale") return readScale(v, r.scale);
    if (key == "output_unit") return readText(v, key, r.outputUnit);
    if (key == "dimensions") return readText(v, key, r.dimensions);
    return {};
  });
}

Result<> readDevice(const YAML::Node& n, pollDeviceConf& d) {
  return readMapping(n, "devices", [&d](const std::string& key, const YAML::Node& v) -> Result<> {
    if (key == "uri") return readText(v, key, d.uri);
    if (key == "topic") return readText(v, key, d.topic);
    if (key == "presence_topic") return readText(v, key, d.presenceTopic);
    if (key == "addresses") return readTexts(v, key, d.addresses);
    if (key == "extract") return readList<extractConf>(v, key, d.extract, readExtract);
    if (key == "profile") return readText(v, key, d.profile);
    return {};
  });
}

Result<> readNATS(const YAML::Node& n, pollNATSConfig& c) {
  return readMapping(n, "nats", [&c](const std::string& key, const YAML::Node& v) -> Result<> {
    if (key == "url") return readText(v, key, c.url);
    if (key == "creds") return readText(v, key, c.creds);
    if (key == "nkey") return readText(v, key, c.nkey);
    if (key == "user") return readText(v, key, c.user);
    if (key == "password") return readText(v, key, c.password);
    return {};
  });
}

Result<pollConfig> readConfig(const YAML::Node& root) {
  pollConfig c;
  TRY(readMapping(root, "config", [&c](const std::string& key, const YAML::Node& v) -> Result<> {
    if (key == "interval") return readText(v, key, c.interval);
    if (key == "delay") return readText(v, key, c.delay);
    if (key == "nats") return readNATS(v, c.nats);
    if (key == "devices") return readList<pollDeviceConf>(v, key, c.devices, readDevice);
    return {};
  }));
  return c;
}

}  // namespace

Result<pollConfig> parsePollConfig(std::string_view text) {
  try {
    return readConfig(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& e) {
    return fail(Error(e.what()));
  }
}

Result<pollConfig> loadPollConfig(const std::string& path, const EnvLookup& env) {
  const std::string text = TRY(platform::readFile(path));
  auto config = parsePollConfig(expandEnv(text, env));
  if (!config) return fail(wrapf(config.error(), "parse config"));
  if (config->devices.empty()) return fail(Error("no devices configured"));
  if (config->interval.empty()) config->interval = "5m";
  return config;
}

}  // namespace korvane::poll
