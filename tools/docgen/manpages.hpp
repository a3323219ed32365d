#pragma once

// The man pages: korvane(1) with every command, korvane-poll(5) for the
// configuration file, korvane-sim(1) for the simulator.

#include <ostream>
#include <string>
#include <vector>

#include "docgen/help.hpp"
#include "docgen/topic_fields.hpp"

namespace korvane::docgen {

// A simulated device and its help text.
struct SimDevice {
  std::string name;
  std::string summary;
  std::string help;
};

struct SimHelp {
  std::string usage;  // the simulator's general usage
  std::vector<SimDevice> devices;
};

// Where an installed korvane finds its files.
struct InstalledPaths {
  std::string configDir;           // /etc/korvane
  std::string profileOverrideDir;  // /etc/korvane/profiles.d
  std::string packagedProfileDir;  // /usr/share/korvane/profiles
  std::string unitDir;             // where korvane-poll@.service lives
  std::string exampleDir;          // /usr/share/doc/korvane/examples
};

void WriteKorvanePage(std::ostream& out, const std::vector<CommandHelp>& commands,
                      const InstalledPaths& paths);
// `example` is the annotated example configuration that is installed.
void WritePollConfigPage(std::ostream& out, const CommandHelp& poll, const std::string& example,
                         const std::vector<TopicField>& topicFields, const InstalledPaths& paths);
void WriteSimPage(std::ostream& out, const SimHelp& sim);

}  // namespace korvane::docgen
