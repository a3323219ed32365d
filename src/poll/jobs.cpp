/*
 * Turns the configured devices into DeviceJobs, or into the first error met, which names the
 * device by its index. prepareJob settles what the entry and its profile decide alone: addresses,
 * read specs, templates, rules and subscription lifetime. Once every entry has passed, prepareJobs
 * parses the URIs and checks what depends on their scheme. checkSubjects then works on the
 * finished jobs, since it needs their templates and device fields, and hands each rendered subject
 * to the caller's check. The profiles must be loaded beforehand, as prepareJobs only looks them up
 * in the map it is given.
 */
#include "poll/jobs.hpp"

#include "base/duration.hpp"
#include "base/text.hpp"
#include "install_paths.hpp"
#include "poll/split.hpp"
#include "poll/switch.hpp"
#include "poll/topic.hpp"
#include "profile/loader.hpp"
#include "proto/addr.hpp"

namespace korvane::poll {

namespace {

// Returned without a range check, so it has to stay within the 1s to 24h that configured lifetimes
// must keep.
constexpr std::chrono::seconds defaultCOVLifetime{300};

constexpr std::string_view systemProfileDirs[] = {installpaths::profileOverrideDir,
                                                  installpaths::packagedProfileDir};

// A parsed subject template; one naming a field that topic variables lack
// is refused here, as it could never be rendered.
Result<Template> topicTemplate(std::string_view name, std::string_view text, size_t i) {
  // The template's name and the configuration key differ for presence: errors give the key, which
  // is what the user wrote.
  const std::string_view key = name == "topic" ? "topic" : "presence_topic";
  auto tpl = Template::Parse(std::string(name), text);
  if (!tpl) return fail(wrapf(tpl.error(), "device[{}] {} template", i, key));
  // Rendered with default values and thrown away: only failure matters here. Whether the subject
  // suits its destination is left to checkSubjects, which has the device's own fields.
  if (auto rendered = renderTopic(*tpl, TopicVars{}); !rendered) {
    return fail(wrapf(rendered.error(), "device[{}] {} template", i, key));
  }
  return std::move(*tpl);
}

// With cov: true, its subscriptions' lifetime, cov_lifetime or five minutes.
Result<std::optional<std::chrono::seconds>> covLifetimeOf(size_t i, const PollDeviceConf& d) {
  using std::chrono::seconds;
  auto cov = parseSwitch("cov", d.cov);
  if (!cov) return fail(wrapf(cov.error(), "device[{}]", i));
  if (!*cov) {
    // A lifetime without subscriptions is refused instead of silently ignored.
    if (!d.covLifetime.empty()) return fail(errorf("device[{}]: cov_lifetime needs cov: true", i));
    return std::nullopt;
  }
  if (d.covLifetime.empty()) return defaultCOVLifetime;
  const auto lifetime = parseDuration(d.covLifetime);
  // Both bounds are allowed, and they are tested before rounding: 500 ms is refused, not raised to
  // 1 s.
  if (!lifetime || *lifetime < seconds(1) || *lifetime > std::chrono::hours(24)) {
    return fail(errorf("device[{}]: invalid cov_lifetime {}: want a duration from 1s to 24h", i,
                       quote(d.covLifetime)));
  }
  // Rounded up, so 1500 ms becomes 2 s and no lifetime is shorter than configured. The upper bound
  // is a whole number of seconds, so rounding cannot pass it.
  return std::chrono::ceil<seconds>(*lifetime);
}

// Leaves job.uri and job.vars empty for prepareJobs to fill; the index serves the error messages
// only.
Result<DeviceJob> prepareJob(size_t i, const PollDeviceConf& d,
                             const std::map<std::string, profile::Profile>& profiles) {
  if (d.uri.empty()) return fail(errorf("device[{}]: uri required", i));
  // Either one is enough: a device with only a presence_topic is valid and keeps an empty tpl.
  if (d.topic.empty() && d.presenceTopic.empty()) {
    return fail(errorf("device[{}]: topic or presence_topic required", i));
  }
  if (d.topic.empty() && !d.extract.empty()) {
    return fail(errorf("device[{}]: topic required when extract rules are set", i));
  }
  // The entry is copied, so addresses added from a profile below go into the job and leave the
  // caller's configuration as it was.
  DeviceJob job{.conf = d,
                .uri = {},
                .vars = {},
                .specs = {},
                .tpl = {},
                .presenceTpl = {},
                .perAddr = false,
                .extract = {},
                .profile = {}};
  if (!d.profile.empty()) {
    if (!d.extract.empty()) {
      return fail(errorf("device[{}]: profile and extract are mutually exclusive", i));
    }
    if (d.topic.empty()) return fail(errorf("device[{}]: topic required when profile is set", i));
    const auto found = profiles.find(d.profile);
    if (found == profiles.end()) {
      return fail(errorf("device[{}]: profile {} not found", i, quote(d.profile)));
    }
    const std::string& protocol = found->second.Device.Protocol;
    if (protocol != "mbus" && protocol != "bacnet") {
      return fail(errorf(
          "device[{}]: profile {} protocol {} not yet supported in poll (mbus and bacnet only)", i,
          quote(d.profile), quote(protocol)));
    }
    auto rules = profileRules(found->second);
    if (!rules) return fail(wrapf(rules.error(), "device[{}]", i));
    job.profile = std::move(*rules);
  }
  // Has to come after the profile is resolved and before the check for empty addresses, which such
  // a device passes only through its points.
  if (job.profile && job.profile->pointsAreAddresses()) {
    // The profile's points are what the device is read at.
    if (!d.addresses.empty()) {
      return fail(
          errorf("device[{}]: addresses and profile {} are mutually exclusive: the "
                 "profile's points are the addresses read",
                 i, quote(d.profile)));
    }
    for (const auto& [name, point] : job.profile->profile.Points) {
      job.conf.addresses.push_back(point.Addr);
    }
  }
  // Tests the job's list, not the entry's, so a profile whose points are addresses but which has
  // none is refused here too.
  if (job.conf.addresses.empty()) return fail(errorf("device[{}]: addresses required", i));
  // One spec per address in the same order: specs[j] belongs to conf.addresses[j], which
  // prepareJobs relies on to name the address in its errors.
  for (const std::string& a : job.conf.addresses) {
    auto spec = addr::ParseReadSpec(a);
    if (!spec) return fail(wrapf(spec.error(), "device[{}] addr {}", i, quote(a)));
    job.specs.push_back(std::move(*spec));
  }
  if (!d.topic.empty()) {
    job.tpl = TRY(topicTemplate("topic", d.topic, i));
    // Decided by the topic alone; per-address fields in presence_topic have no effect on it.
    job.perAddr = usesPerAddressVars(d.topic);
  }
  if (!d.presenceTopic.empty())
    job.presenceTpl = TRY(topicTemplate("presence", d.presenceTopic, i));
  // Checked before extractRules, so it gets only rules with both a key and a vif.
  for (size_t j = 0; j < d.extract.size(); ++j) {
    if (d.extract[j].key.empty()) return fail(errorf("device[{}] extract[{}]: key required", i, j));
    if (d.extract[j].vif.empty()) return fail(errorf("device[{}] extract[{}]: vif required", i, j));
  }
  job.extract = extractRules(d.extract);
  // Whether the device can take subscriptions at all is checked in prepareJobs, as the URI is not
  // parsed yet.
  job.covLifetime = TRY(covLifetimeOf(i, d));
  return job;
}

}  // namespace

// The extra directories come first, in the order given, then the system ones; blank items are
// dropped, so a list of nothing else leaves the system directories alone.
std::vector<std::string> profileDirs(std::string_view extraDirs) {
  std::vector<std::string> dirs;
  for (std::string_view item : splitTrimmed(extraDirs)) {
    if (!item.empty()) dirs.emplace_back(item);
  }
  dirs.insert(dirs.end(), std::begin(systemProfileDirs), std::end(systemProfileDirs));
  return dirs;
}

profile::LoadedProfiles loadProfiles(std::string_view extraDirs) {
  return profile::LoadDirs(profileDirs(extraDirs));
}

// All or nothing: one bad device fails the whole list, and no partial result is returned.
Result<std::vector<DeviceJob>> prepareJobs(
    std::span<const PollDeviceConf> devices,
    const std::map<std::string, profile::Profile>& profiles) {
  std::vector<DeviceJob> jobs;
  for (size_t i = 0; i < devices.size(); ++i)
    jobs.push_back(TRY(prepareJob(i, devices[i], profiles)));
  // A second pass over all jobs, so a bad address in device[2] is reported before a bad URI in
  // device[0].
  for (size_t i = 0; i < jobs.size(); ++i) {
    auto uri = proto::DeviceURI::Parse(jobs[i].conf.uri);
    if (!uri) return fail(deviceURIError(i, jobs[i].conf.uri, uri.error()));
    jobs[i].uri = std::move(*uri);
    jobs[i].vars = deviceVars(jobs[i].conf.uri);
    // Refused at start-up, though the entry itself was well formed: the lifetime is only of use to
    // a BACnet device.
    if (jobs[i].covLifetime && jobs[i].uri.Scheme() != "bacnet+ip") {
      return fail(
          errorf("device[{}]: cov: only BACnet devices (bacnet+ip) take subscriptions, not {}", i,
                 jobs[i].uri.Scheme()));
    }
    for (size_t j = 0; j < jobs[i].specs.size(); ++j) {
      if (auto fits = addr::CheckForScheme(jobs[i].uri.Scheme(), jobs[i].specs[j]); !fits) {
        return fail(wrapf(fits.error(), "device[{}] addr {}", i, quote(jobs[i].conf.addresses[j])));
      }
    }
  }
  return jobs;
}

namespace {

// The subject of `tpl` with the device's fields, and each field a reading of
// this kind fills shown by its name ("<Key>").
Result<std::string> anyReadingSubject(const Template& tpl, TopicVars vars, bool presence,
                                      const DeviceJob& job) {
  // Any fixed time will do, as the subject is checked and not published; vars is a copy, so the
  // job's own fields stay untouched.
  vars.Timestamp = 1;
  // Which fields are filled depends on the job. A topic with extract rules or a profile gets
  // Address and Key, a presence topic Address alone, a plain per-address topic the four fields
  // below, and a batch topic none of these.
  if (presence || job.profile || !job.extract.empty()) vars.Address = "<Address>";
  if (!presence && (job.profile || !job.extract.empty())) vars.Key = "<Key>";
  if (!presence && !job.profile && job.extract.empty() && job.perAddr) {
    vars.Kind = "<Kind>";
    vars.Addr = "<Addr>";
    vars.Count = "<Count>";
    vars.Format = "<Format>";
  }
  return renderTopic(tpl, vars);
}

}  // namespace

Result<> checkSubjects(std::span<const DeviceJob> jobs, SubjectCheck check) {
  for (size_t i = 0; i < jobs.size(); ++i) {
    const DeviceJob& job = jobs[i];
    const auto one = [&](const std::optional<Template>& tpl, std::string_view key,
                         const std::string& text, bool presence) -> Result<> {
      // A topic left out of the configuration has no template and passes.
      if (!tpl) return {};
      const std::string subject = TRY(anyReadingSubject(*tpl, job.vars, presence, job));
      if (auto ok = check(subject); !ok) {
        // Quotes the template as configured, not the rendered subject, so that the user can find
        // it in the file.
        return fail(errorf("device[{}] {} {} for {}: {}", i, key, quote(text), quote(job.conf.uri),
                           ok.error().message()));
      }
      return {};
    };
    // The first refusal ends the whole check, a device's topic coming before its presence_topic.
    TRY(one(job.tpl, "topic", job.conf.topic, false));
    TRY(one(job.presenceTpl, "presence_topic", job.conf.presenceTopic, true));
  }
  return {};
}

// The index counts from 0, so the third device reads as device[2].
Error deviceURIError(size_t i, std::string_view uri, const Error& cause) {
  return errorf("device[{}] uri {}: {}", i, quote(uri), cause.message());
}

}  // namespace korvane::poll
