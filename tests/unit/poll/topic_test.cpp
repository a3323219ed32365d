/*
 * Checks how topic templates are parsed and filled, how a device URI is split into template
 * variables, and how a template is found to depend on a single address. The template test takes
 * its variables from deviceVars and sets Key and Timestamp by hand, so it also depends on the URI
 * being split correctly.
 */
#include "poll/topic.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "poll/template.hpp"

namespace korvane::poll {
namespace {

// Folds both failures into the returned text, with the step that failed as a prefix, so one table
// can hold results and errors alike.
std::string render(std::string_view text, const TopicVars& vars, std::string name = "topic") {
  auto tpl = Template::Parse(std::move(name), text);
  if (!tpl) return "parse: " + tpl.error().message();
  auto out = renderTopic(*tpl, vars);
  return out ? *out : "execute: " + out.error().message();
}

TEST(Template, RendersFieldsAndReportsWhatIsWrong) {
  TopicVars v = deviceVars("modbus+tcp://10.0.0.1:502?unit=1");
  v.Key = "energy";
  v.Timestamp = -5;
  const struct {
    std::string text, want;
  } cases[] = {
      {"site/{{.Host}}/{{ .Unit }}/{{.Key}}", "site/10.0.0.1/1/energy"},
      {"{{.Protocol}}.{{.Transport}}.{{.Port}}.{{.Timestamp}}", "modbus.tcp.502.-5"},
      {"plain }} text", "plain }} text"},
      {"", ""},
      {"a/{{.Device}}", "a/"},
      {"a/{{.Devce}}",
       "execute: template: topic:1:4: executing \"topic\" at <.Devce>: can't evaluate field "
       "Devce in type topicVars"},
      {"x\nab{{.Nope}}",
       "execute: template: topic:2:4: executing \"topic\" at <.Nope>: can't evaluate field Nope "
       "in type topicVars"},
      {"a/{{.Host", "parse: template: topic:1: unclosed action"},
      {"a\n{{ }}", "parse: template: topic:2: missing value for command"},
      {"{{Host}}",
       "parse: template: topic:1: unsupported action \"Host\": only {{.Field}} placeholders are "
       "supported"},
      {"{{.}}",
       "parse: template: topic:1: unsupported action \".\": only {{.Field}} placeholders are "
       "supported"},
      {"{{.Host | printf}}",
       "parse: template: topic:1: unsupported action \".Host | printf\": only {{.Field}} "
       "placeholders are supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.text, v), c.want) << c.text;
  // The name given to Parse is the one shown in the error.
  EXPECT_EQ(render("{{.X", v, "presence"), "parse: template: presence:1: unclosed action");
}

TEST(DeviceVars, FromTheURI) {
  // The scheme is lowercased and split at its first plus, so a+b+c gives a and b+c. The first of
  // two address parameters is kept, and an IPv6 host loses its brackets. Device comes from the
  // device parameter or the end of the path.
  const struct {
    std::string uri;
    std::array<std::string, 7> want;  // Protocol Transport Host Port Unit Address Device
  } cases[] = {
      {"mbus+rtu:///dev/ttyUSB0?baud=2400", {"mbus", "rtu", "", "", "", "", "ttyUSB0"}},
      {"modbus+tcp://10.0.0.1:502?unit=1", {"modbus", "tcp", "10.0.0.1", "502", "1", "", ""}},
      {"MBUS+TCP://gw:10001?address=7&address=8", {"mbus", "tcp", "gw", "10001", "", "7", ""}},
      {"bacnet+ip://[::1]:47808/", {"bacnet", "ip", "::1", "47808", "", "", ""}},
      {"bacnet+ip://10.0.0.5?device=1234", {"bacnet", "ip", "10.0.0.5", "", "", "", "1234"}},
      {"mbus://h/dev/x", {"", "", "h", "", "", "", "x"}},  // no "+": no protocol or transport
      {"a+b+c://h", {"a", "b+c", "h", "", "", "", ""}},
      {"modbus+tcp://h:port/x", {"", "", "", "", "", "", ""}},  // does not parse
  };
  for (const auto& c : cases) {
    const TopicVars v = deviceVars(c.uri);
    const std::array<std::string, 7> got = {v.Protocol, v.Transport, v.Host,  v.Port,
                                            v.Unit,     v.Address,   v.Device};
    EXPECT_EQ(got, c.want) << c.uri;
  }
}

// The search is over the raw text: x.Count matches without braces, and .kind fails on letter case.
// Address counts too, although deviceVars fills it from the URI.
TEST(UsesPerAddressVars, TextualTest) {
  EXPECT_TRUE(usesPerAddressVars("site/{{.Kind}}/{{.Addr}}"));
  EXPECT_TRUE(usesPerAddressVars("meters/{{.Device}}/{{.Address}}"));
  EXPECT_TRUE(usesPerAddressVars("x.Count"));
  EXPECT_TRUE(usesPerAddressVars("{{.Format}}"));
  EXPECT_FALSE(usesPerAddressVars("meters/{{.Device}}"));
  EXPECT_FALSE(usesPerAddressVars("{{.kind}}"));
}

}  // namespace
}  // namespace korvane::poll
