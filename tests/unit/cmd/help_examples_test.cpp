// Every example in every command's help pastes into a shell as it reads:
// bash takes the korvane command in it as the words the text shows, and
// nothing in it is a glob that zsh would refuse ("no matches found") or an
// "&" that would send half a URI into the background.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "cmd/commands.hpp"
#include "platform/process.hpp"

namespace korvane::cmd {
namespace {

using namespace std::chrono_literals;

// The lines of a command's help that run korvane.
std::vector<std::string> exampleLines(const Command& cmd) {
  std::ostringstream out, err;
  const std::string help[] = {"-h"};
  discardResult(runCommand(cmd, help, {out, err}), "the help request answers with errHelp");
  std::vector<std::string> found;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start == 0) continue;
    if (line.compare(start, 8, "korvane ") == 0 || line.find("| korvane ") != std::string::npos) {
      found.push_back(line.substr(start));
    }
  }
  return found;
}

// What the text means, read as a person reads it: the korvane command (up
// to a pipe or a redirection) split at blanks, its single quotes taken
// off. A shell character outside quotes fails the test right here.
std::vector<std::string> meantWords(const std::string& line) {
  std::string_view rest = line;
  rest.remove_prefix(std::min(rest.find("korvane "), rest.size()));
  std::vector<std::string> words(1);
  bool quoted = false;
  for (char c : rest) {
    if (c == '\'') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == '|' || c == '>')) break;
    if (!quoted && c == ' ') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    EXPECT_TRUE(quoted || std::string_view("?*[]&;$`\\\"").find(c) == std::string_view::npos)
        << "unquoted '" << c << "' in: " << line;
    words.back() += c;
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

// The words bash makes of the korvane command in `line`.
std::vector<std::string> bashWords(const std::string& line) {
  std::string command = line.substr(line.find("korvane "));
  command = command.substr(0, command.find_first_of("|>"));
  const std::vector<std::string> argv = {"bash", "-c", "set -f; printf '%s\\n' " + command};
  auto ran = platform::runProcess(Context::background().withTimeout(10s), argv);
  EXPECT_TRUE(ran && ran->success()) << line;
  std::vector<std::string> words;
  std::istringstream out(ran ? ran->out : "");
  for (std::string w; std::getline(out, w);) words.push_back(w);
  return words;
}

TEST(HelpExamples, PasteIntoAShellAsTheyRead) {
  size_t checked = 0;
  for (const Command& cmd : commands()) {
    for (const std::string& line : exampleLines(cmd)) {
      const std::vector<std::string> argv = {"bash", "-n", "-c", line};
      auto syntax = platform::runProcess(Context::background().withTimeout(10s), argv);
      ASSERT_TRUE(syntax);
      EXPECT_TRUE(syntax->success()) << line << ": " << syntax->err;
      const std::vector<std::string> meant = meantWords(line);
      EXPECT_EQ(bashWords(line), meant) << line;
      ASSERT_GE(meant.size(), 2u) << line;
      EXPECT_EQ(meant[1], cmd.name) << line;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace korvane::cmd
