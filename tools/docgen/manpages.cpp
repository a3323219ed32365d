#include "docgen/manpages.hpp"

#include <fmt/format.h>

#include "cmd/buildinfo.hpp"
#include "docgen/roff.hpp"

namespace korvane::docgen {

namespace {

// Keeps the first ten characters, the length of YYYY-MM-DD, so a time of day after the date is
// left out. A shorter string is kept whole.
std::string buildDate() {
  return std::string(std::string_view(buildinfo::date).substr(0, 10));
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  // The separator goes in front of an item once something has been written: schemes a and b with "
  // or " give "a or b", and a single one stands alone.
  for (const std::string& item : items) out += (out.empty() ? "" : std::string(separator)) + item;
  return out;
}

void writeSection(std::ostream& out, std::string_view title) {
  out << ".SH " << title << "\n";
}

void writeParagraph(std::ostream& out, std::string_view text) {
  out << ".PP\n" << RoffEscape(text) << "\n";
}

// A tagged paragraph: `tag` in bold, `text` indented below it.
void writeItem(std::ostream& out, std::string_view tag, std::string_view text) {
  // .TP takes the next line as its tag, so the tag and the text must stay on separate lines.
  out << ".TP\n.B " << RoffEscape(tag) << "\n" << RoffEscape(text) << "\n";
}

}  // namespace

void WriteKorvanePage(std::ostream& out, const std::vector<CommandHelp>& commands,
                      const InstalledPaths& paths) {
  WriteTitle(out, "KORVANE", 1, buildDate(), buildinfo::version, "User Commands");
  writeSection(out, "NAME");
  out << "korvane \\- read, write and discover Modbus, M\\-Bus and BACnet/IP field devices\n";
  writeSection(out, "SYNOPSIS");
  for (const CommandHelp& c : commands) {
    out << ".B korvane " << RoffEscape(c.name) << "\n" << RoffEscape(c.synopsis) << "\n.br\n";
  }
  out << ".B korvane help\n.RI [ command ]\n.br\n.B korvane version\n";
  writeSection(out, "DESCRIPTION");
  WriteVerbatim(out, GeneralUsage());
  writeSection(out, "COMMANDS");
  for (const CommandHelp& c : commands) {
    out << ".SS \"korvane " << RoffEscape(c.name) << "\"\n";
    writeParagraph(out, c.summary + ".");
    for (const HelpText& text : c.texts) {
      if (!text.schemes.empty()) {
        writeParagraph(out, fmt::format("With a {} URI:", joined(text.schemes, " or ")));
      }
      WriteVerbatim(out, text.text);
    }
  }
  writeSection(out, "EXIT STATUS");
  writeItem(out, "0", "Success, or help and version printed on request.");
  writeItem(out, "1",
            "The command failed while working (a device did not answer, a port "
            "could not be opened).");
  writeItem(out, "2",
            "A wrong call: unknown command, unknown option, missing or malformed "
            "argument.");
  writeSection(out, "FILES");
  writeItem(out, paths.configDir + "/NAME.yaml",
            "Configuration of the poll service instance korvane-poll@NAME; see korvane-poll(5).");
  writeItem(out, paths.profileOverrideDir,
            "Device profiles of this machine; they take precedence over the packaged ones.");
  writeItem(out, paths.packagedProfileDir, "Device profiles shipped with korvane.");
  writeItem(out, paths.unitDir + "/korvane-poll@.service", "The systemd unit of the poll service.");
  writeItem(out, paths.exampleDir + "/poll.yaml",
            "An example configuration of the poll service, every setting explained.");
  writeSection(out, "SEE ALSO");
  out << ".BR korvane\\-poll (5),\n.BR korvane\\-sim (1)\n";
}

void WritePollConfigPage(std::ostream& out, const CommandHelp& poll, const std::string& example,
                         const std::vector<TopicField>& topicFields, const InstalledPaths& paths) {
  WriteTitle(out, "KORVANE-POLL", 5, buildDate(), buildinfo::version, "File Formats");
  writeSection(out, "NAME");
  out << "korvane\\-poll \\- configuration file of the korvane poll service\n";
  writeSection(out, "SYNOPSIS");
  out << RoffEscape(paths.configDir) << "/\\fINAME\\fP.yaml\n";
  writeSection(out, "DESCRIPTION");
  writeParagraph(out,
                 "korvane poll --config FILE reads the YAML file FILE. The service "
                 "korvane-poll@NAME runs it with " +
                     paths.configDir + "/NAME.yaml and takes environment variables from " +
                     paths.configDir + "/NAME.env when that file exists.");
  const std::string& help = poll.texts.front().text;
  WriteVerbatim(out, Excerpt(help,
                             "Config is a YAML file specifying interval, NATS connection, "
                             "and devices.",
                             "Flags:"));
  writeSection(out, "TOPIC TEMPLATES");
  writeParagraph(out,
                 "A device's topic and presence_topic are templates: each {{.Field}} in them "
                 "is replaced by the field's text for the message, so that "
                 "site/{{.Host}}/unit{{.Unit}} becomes site/10.0.0.5/unit3 for "
                 "modbus+tcp://10.0.0.5:502?unit=3. A topic naming Kind, Addr, Count or Format "
                 "gets one message per address instead of one for all the device's addresses. "
                 "The fields:");
  for (const TopicField& field : topicFields) {
    writeItem(out, "{{." + field.name + "}}", field.meaning + " Example: " + field.example + ".");
  }
  writeSection(out, "EXAMPLE");
  writeParagraph(out, "The example installed as " + paths.exampleDir + "/poll.yaml:");
  WriteVerbatim(out, example);
  writeSection(out, "FILES");
  writeItem(out, paths.profileOverrideDir,
            "Device profiles of this machine; they take precedence over the packaged ones.");
  writeItem(out, paths.packagedProfileDir, "Device profiles shipped with korvane.");
  writeSection(out, "SEE ALSO");
  out << ".BR korvane (1)\n";
}

void WriteSimPage(std::ostream& out, const SimHelp& sim) {
  WriteTitle(out, "KORVANE-SIM", 1, buildDate(), buildinfo::version, "User Commands");
  writeSection(out, "NAME");
  out << "korvane\\-sim \\- simulated Modbus, M\\-Bus and BACnet/IP devices for trying korvane\n";
  writeSection(out, "SYNOPSIS");
  out << ".B korvane\\-sim\n.I device\n.RI [ options ]\n";
  writeSection(out, "DESCRIPTION");
  WriteVerbatim(out, sim.usage);
  writeSection(out, "DEVICES");
  for (const SimDevice& d : sim.devices) {
    out << ".SS \"korvane\\-sim " << RoffEscape(d.name) << "\"\n";
    writeParagraph(out, d.summary);
    WriteVerbatim(out, d.help);
  }
  writeSection(out, "SEE ALSO");
  out << ".BR korvane (1)\n";
}

}  // namespace korvane::docgen
