/*
 * Takes topic values from a device URI and renders topic templates with them. deviceVars fills the
 * fields that the URI determines and leaves Kind, Addr, Count, Format, Key and Timestamp at their
 * defaults. renderTopic hands Template::Execute a lookup that finds each placeholder's value by
 * name.
 */
#include "poll/topic.hpp"

#include <array>
#include <optional>
#include <utility>

#include "base/url.hpp"

namespace korvane::poll {

TopicVars deviceVars(std::string_view uri) {
  TopicVars v;
  auto url = parseUrl(uri);
  // A URI that does not parse yields default values, not an error.
  if (!url) return v;
  // A scheme such as "modbus+tcp" splits into "modbus" and "tcp"; without a plus both fields stay
  // at their defaults.
  if (const size_t plus = url->scheme.find('+'); plus != std::string::npos) {
    v.Protocol = url->scheme.substr(0, plus);
    v.Transport = url->scheme.substr(plus + 1);
  }
  v.Host = url->hostname();
  v.Port = url->port();
  v.Unit = url->query("unit");
  v.Address = url->query("address");
  // The last path segment names the device: "/plant/plc1" gives "plc1", and a trailing slash gives
  // an empty name.
  if (const size_t slash = url->path.rfind('/'); slash != std::string::npos) {
    v.Device = url->path.substr(slash + 1);
  } else {
    v.Device = url->path;
  }
  // A BACnet device is named by its instance, not by a path.
  if (v.Protocol == "bacnet" && v.Device.empty()) v.Device = url->query("device");
  return v;
}

bool usesPerAddressVars(std::string_view topic) {
  constexpr std::array<std::string_view, 4> perAddress = {".Kind", ".Addr", ".Count", ".Format"};
  for (std::string_view name : perAddress) {
    if (topic.find(name) != std::string_view::npos) return true;
  }
  return false;
}

// After a failure `out` holds the text rendered up to the unknown field, so use it only on
// success.
Result<> renderTopic(const Template& tpl, const TopicVars& vars, std::string& out) {
  using Text = std::string TopicVars::*;
  // Maps placeholder names to string members; Timestamp is handled apart because it must be
  // converted from a number.
  static constexpr std::array<std::pair<std::string_view, Text>, 12> texts = {{
      {"Protocol", &TopicVars::Protocol},
      {"Transport", &TopicVars::Transport},
      {"Host", &TopicVars::Host},
      {"Port", &TopicVars::Port},
      {"Unit", &TopicVars::Unit},
      {"Address", &TopicVars::Address},
      {"Device", &TopicVars::Device},
      {"Kind", &TopicVars::Kind},
      {"Addr", &TopicVars::Addr},
      {"Count", &TopicVars::Count},
      {"Format", &TopicVars::Format},
      {"Key", &TopicVars::Key},
  }};
  const auto fields = [&vars](std::string_view name, std::string& text) {
    if (name == "Timestamp") {
      text += std::to_string(vars.Timestamp);
      return true;
    }
    for (const auto& [fieldName, member] : texts) {
      if (fieldName == name) {
        text += vars.*member;
        return true;
      }
    }
    return false;
  };
  return tpl.Execute(fields, "topicVars", out);
}

Result<std::string> renderTopic(const Template& tpl, const TopicVars& vars) {
  std::string out;
  TRY(renderTopic(tpl, vars, out));
  return out;
}

}  // namespace korvane::poll
