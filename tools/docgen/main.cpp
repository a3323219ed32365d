// korvane-docgen OUTDIR SIM SRCDIR: writes the man pages korvane.1,
// korvane-poll.5 and korvane-sim.1 and the completion scripts korvane.bash and
// _korvane (zsh) into OUTDIR. The texts come from the command table and the
// help of each command, the simulator's help from running SIM, the example
// configuration from SRCDIR/dist/poll.yaml and the completion templates from
// SRCDIR/tools/docgen. Runs at build time.

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "docgen/completion.hpp"
#include "docgen/help.hpp"
#include "docgen/manpages.hpp"
#include "docgen/topic_fields.hpp"
#include "install_paths.hpp"
#include "platform/process.hpp"

namespace {

using namespace korvane;
using namespace korvane::docgen;

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errorf("read {}: cannot open", path));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Result<> writeFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  write(out);
  out.close();
  if (!out) return fail(errorf("write {}: failed", path));
  return {};
}

Result<platform::ProcessResult> run(const std::vector<std::string>& argv) {
  return platform::runProcess(Context::background().withTimeout(std::chrono::seconds(10)), argv,
                              {});
}

// The simulator's usage (printed, with status 2, when no device is named) and
// the help of each device it lists under "Devices:".
Result<SimHelp> simHelp(const std::string& sim) {
  SimHelp help;
  help.usage = TRY(run({sim})).err;
  static const std::regex device(R"(^  ([a-z][-a-z0-9]*) +(.*)$)");
  std::istringstream lines(Excerpt(help.usage, "Devices:", ""));
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, m, device)) continue;
    const auto result = TRY(run({sim, m[1], "--help"}));
    if (!result.success())
      return fail(errorf("{} {} --help: exit status {}", sim, m[1].str(), result.exitCode));
    help.devices.push_back({m[1], m[2], result.out});
  }
  if (help.devices.empty()) return fail(errorf("{}: no devices in its usage", sim));
  return help;
}

Result<> generate(const std::string& dir, const std::string& sim, const std::string& srcdir) {
  const InstalledPaths paths{
      std::string(installpaths::configDir), std::string(installpaths::profileOverrideDir),
      std::string(installpaths::packagedProfileDir), std::string(installpaths::systemdUnitDir),
      std::string(installpaths::exampleDir)};
  const std::vector<CommandHelp> commands = CollectCommandHelp();
  const std::string example = TRY(readFile(srcdir + "/dist/poll.yaml"));
  const std::string bashTemplate = TRY(readFile(srcdir + "/tools/docgen/korvane.bash.in"));
  const std::string zshTemplate = TRY(readFile(srcdir + "/tools/docgen/_korvane.in"));
  const SimHelp simDoc = TRY(simHelp(sim));
  const std::vector<TopicField> topicFields = TRY(TopicFields());
  auto poll = std::find_if(commands.begin(), commands.end(),
                           [](const CommandHelp& c) { return c.name == "poll"; });
  if (poll == commands.end()) return fail(errorf("no poll command in the table"));

  TRY(writeFile(dir + "/korvane.1",
                [&](std::ostream& out) { WriteKorvanePage(out, commands, paths); }));
  TRY(writeFile(dir + "/korvane-poll.5", [&](std::ostream& out) {
    WritePollConfigPage(out, *poll, example, topicFields, paths);
  }));
  TRY(writeFile(dir + "/korvane-sim.1", [&](std::ostream& out) { WriteSimPage(out, simDoc); }));
  TRY(writeFile(dir + "/korvane.bash",
                [&](std::ostream& out) { WriteBashCompletion(out, bashTemplate, commands); }));
  TRY(writeFile(dir + "/_korvane",
                [&](std::ostream& out) { WriteZshCompletion(out, zshTemplate, commands); }));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: korvane-docgen OUTDIR SIM SRCDIR\n";
    return 2;
  }
  auto result = generate(argv[1], argv[2], argv[3]);
  if (!result) {
    std::cerr << "korvane-docgen: " << result.error().message() << "\n";
    return 1;
  }
  return 0;
}
