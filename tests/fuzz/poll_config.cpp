// Arbitrary configuration text through the environment expansion, the YAML
// reading, the job checks and the topic templates.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "poll/config.hpp"
#include "poll/env.hpp"
#include "poll/jobs.hpp"
#include "poll/topic.hpp"

namespace {

// The length of the name alone decides the value, so an input gives the same result on each run. A
// multiple of four, zero included, counts as unset; otherwise the value is length modulo three
// dollar signs: a five-letter name gives "$$", six letters an empty value, seven a single "$".
std::optional<std::string> fixedEnv(std::string_view name) {
  if (name.size() % 4 == 0) return std::nullopt;
  return name == "HOME" ? "/root" : std::string(name.size() % 3, '$');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane::poll;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto expanded = expandEnv(text, fixedEnv);
  // Each stage needs the one before it to have succeeded; refusing the text is a normal end, not a
  // finding.
  if (!expanded) return 0;
  auto config = parsePollConfig(*expanded);
  if (!config) return 0;
  auto jobs = prepareJobs(config->devices, {});
  if (!jobs) return 0;
  for (const DeviceJob& job : *jobs) {
    TopicVars vars = deviceVars(job.conf.uri);
    if (job.tpl) korvane::discardResult(renderTopic(*job.tpl, vars), "only a crash counts here");
    if (job.presenceTpl)
      korvane::discardResult(renderTopic(*job.presenceTpl, vars), "only a crash counts here");
  }
  return 0;
}
