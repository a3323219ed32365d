#pragma once

// Start-up preparation: one DeviceJob per configured device, with its
// addresses parsed, its topic templates parsed, the per-address decision made
// and its profile looked up. Jobs are built once and only read afterwards.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "poll/config.hpp"
#include "poll/match.hpp"
#include "poll/template.hpp"
#include "poll/topic.hpp"
#include "profile/loader.hpp"
#include "profile/profile.hpp"
#include "proto/client.hpp"

namespace korvane::poll {

struct DeviceJob {
  PollDeviceConf conf;
  proto::DeviceURI uri;                 // conf.uri, parsed once
  TopicVars vars;                       // the URI's topic variables; no timestamp yet
  std::vector<proto::ReadSpec> specs;   // from conf.addresses, same order
  std::optional<Template> tpl;          // "topic"
  std::optional<Template> presenceTpl;  // "presence"
  bool perAddr = false;                 // one message per address
  std::vector<ExtractRule> extract;     // conf.extract, ready for matching
  std::optional<ProfileRules> profile;  // its points ready for matching
  // What the client learned of the device from one cycle to the next.
  std::shared_ptr<proto::DeviceMemory> memory = std::make_shared<proto::DeviceMemory>();
  // With cov: the lifetime of each change-of-value subscription.
  std::optional<std::chrono::seconds> covLifetime{};
};

// The directories profiles are loaded from: the comma-separated items of
// `extraDirs` (trimmed, empty ones dropped), then the system's override
// and packaged directories, earlier ones taking precedence.
std::vector<std::string> profileDirs(std::string_view extraDirs);

// Every profile of those directories by name, and the files that did not
// load: an error only for a device that uses one.
profile::LoadedProfiles loadProfiles(std::string_view extraDirs);

// Checks each device in order and builds its job; the first failure is the
// error ("device[2]: uri required"). The URIs are parsed once every device
// passed its other checks. `profiles` is only consulted for devices that
// name one.
Result<std::vector<DeviceJob>> prepareJobs(std::span<const PollDeviceConf> devices,
                                           const std::map<std::string, profile::Profile>& profiles);

// A server's rule for what it can carry as a subject (poll/subject.hpp).
using SubjectCheck = Result<> (*)(std::string_view subject);

// Refuses the first template that gives a subject `check` refuses whatever
// the reading: its fixed text and the device's own fields are what they
// will always be, and every field a reading fills is a plain token. What
// only some readings make invalid is refused at the reading.
Result<> checkSubjects(std::span<const DeviceJob> jobs, SubjectCheck check);

// "device[2] uri "x": why": the URI of device `i` cannot be read from.
Error deviceURIError(size_t i, std::string_view uri, const Error& cause);

}  // namespace korvane::poll
