#include "docgen/topic_fields.hpp"

#include <fmt/format.h>

#include "poll/template.hpp"
#include "poll/topic.hpp"

namespace korvane::docgen {

namespace {

// A URI field's example comes from rendering it for `uri`.
Result<TopicField> uriField(std::string name, std::string meaning, std::string_view uri) {
  const auto tpl = TRY(poll::Template::Parse("topic", "{{." + name + "}}"));
  const std::string value = TRY(poll::renderTopic(tpl, poll::deviceVars(uri)));
  return TopicField{std::move(name), std::move(meaning),
                    fmt::format("{} gives {}", uri, value.empty() ? "nothing" : value)};
}

// A field set per address or value, checked to exist.
Result<TopicField> readingField(std::string name, std::string meaning, std::string example) {
  const auto tpl = TRY(poll::Template::Parse("topic", "{{." + name + "}}"));
  TRY(poll::renderTopic(tpl, poll::TopicVars{}));
  return TopicField{std::move(name), std::move(meaning), std::move(example)};
}

}  // namespace

Result<std::vector<TopicField>> TopicFields() {
  constexpr std::string_view tcp = "modbus+tcp://10.0.0.5:502?unit=3";
  constexpr std::string_view serial = "mbus+rtu:///dev/ttyUSB0?baud=2400";
  return std::vector<TopicField>{
      TRY(uriField("Protocol", "The URI scheme before its \"+\".", tcp)),
      TRY(uriField("Transport", "The URI scheme after its \"+\".", tcp)),
      TRY(uriField("Host", "The host name or address of the URI.", tcp)),
      TRY(uriField("Port", "The port of the URI, as written (empty when it names none).", tcp)),
      TRY(uriField("Unit", "The URI parameter unit.", tcp)),
      TRY(uriField("Device", "The last element of the URI's path: the serial port's name.",
                   serial)),
      TRY(readingField("Address",
                       "The numeric address read, in presence, extract and profile messages; "
                       "elsewhere the URI parameter address.",
                       "mbus/5 gives 5")),
      TRY(readingField("Kind", "The kind of the address read (one message per address).",
                       "holding/0:2@f32be gives holding")),
      TRY(readingField("Addr",
                       "The numeric address read, or a BACnet object with \"-\" for \".\" (one "
                       "message per address).",
                       "holding/10 gives 10, bacnet/av53.name gives av53-name")),
      TRY(readingField("Count", "The number of registers or coils read (one message per address).",
                       "holding/0:2@f32be gives 2")),
      TRY(readingField("Format", "The format of the address read (one message per address).",
                       "holding/0:2@f32be gives f32be")),
      TRY(readingField("Key", "The key of the extract rule or of the profile's value.",
                       "the heat-meter profile gives energy, volume, flow_temp and more")),
      TRY(readingField("Timestamp", "Unix seconds when the device's reads of the cycle began.",
                       "1767225600")),
  };
}

}  // namespace korvane::docgen
