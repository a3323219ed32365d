/*
 * Covers the way from configured devices and profile files to jobs ready for polling. Job
 * preparation gets a list of device settings and a map of profiles, and yields either one job per
 * device, in the same order, or a single error naming the device by its index from zero. The
 * remaining tests cover the profile directory list and the loading of profiles from it, where the
 * order of directories decides which file is used.
 */
#include "poll/jobs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "install_paths.hpp"
#include "poll/config.hpp"
#include "unit/platform/temp_dir.hpp"

namespace korvane::poll {
namespace {

using platform::testing::TempDir;

// One profile for each outcome: "heat" is accepted, "pump" has a protocol that is refused, and the
// points of "ahu" serve as the addresses. The map key is the name a device's profile setting is
// looked up by.
std::map<std::string, profile::Profile> someProfiles() {
  profile::Profile heat;
  heat.Name = "heat";
  heat.Device.Protocol = "mbus";
  profile::Profile pump;
  pump.Name = "pump";
  pump.Device.Protocol = "modbus";
  profile::Profile ahu;  // its points are the objects read
  ahu.Name = "ahu";
  ahu.Device.Protocol = "bacnet";
  ahu.Points["supply"].Addr = "bacnet/ai1";
  ahu.Points["fan"].Addr = "bacnet/bv2.present-value";
  return {{"heat", heat}, {"pump", pump}, {"ahu", ahu}};
}

// Fills in one readable address, so that a test about something else does not stop at "addresses
// required". Tests that need other addresses overwrite the list.
PollDeviceConf device(std::string uri, std::string topic, std::string presence = "") {
  PollDeviceConf d;
  d.uri = std::move(uri);
  d.addresses = {"holding/0"};
  d.topic = std::move(topic);
  d.presenceTopic = std::move(presence);
  return d;
}

// Success gives a text that no case expects, so a configuration wrongly accepted shows up as a
// mismatch.
std::string errorOf(const std::vector<PollDeviceConf>& devices) {
  auto jobs = prepareJobs(devices, someProfiles());
  return jobs ? "(prepared)" : jobs.error().message();
}

// Several cases break more than one rule, and the expected text fixes which check comes first.
// Reordering the checks in prepareJobs therefore changes what these cases report, even if the same
// configurations are still refused.
TEST(PrepareJobs, ChecksInOrder) {
  const PollDeviceConf ok = device("mbus+tcp://h:1", "t");
  // Takes the device by value, so each change is made to a copy and "ok" stays valid for the later
  // cases.
  auto with = [](PollDeviceConf d, auto change) {
    change(d);
    return d;
  };
  // The least an extract rule needs: a key and a vif. Later cases blank one of them to reach its
  // error.
  ExtractConf rule;
  rule.key = "e";
  rule.vif = "13";
  // Template errors end with the position where the field starts, counted from zero: in
  // "a.{{.Nope}}" the dot before Nope is at 4, and the space in "p.{{ .Adress }}" moves it to 5.
  // An unknown field is thus reported during preparation, not when the first message is published.
  const struct {
    std::vector<PollDeviceConf> devices;
    std::string want;
  } cases[] = {
      {{ok, device("", "t")}, "device[1]: uri required"},
      {{device("u", "")}, "device[0]: topic or presence_topic required"},
      {{with(device("u", "", "p"), [&](auto& d) { d.extract = {rule}; })},
       "device[0]: topic required when extract rules are set"},
      // Without a topic the extract check comes before the profile checks.
      {{with(device("u", "", "p"), [&](auto& d) { d.extract = {rule}, d.profile = "heat"; })},
       "device[0]: topic required when extract rules are set"},
      {{with(ok, [&](auto& d) { d.extract = {rule}, d.profile = "heat"; })},
       "device[0]: profile and extract are mutually exclusive"},
      {{with(device("u", "", "p"), [](auto& d) { d.profile = "heat"; })},
       "device[0]: topic required when profile is set"},
      {{with(ok, [](auto& d) { d.profile = "x"; })}, "device[0]: profile \"x\" not found"},
      {{with(ok, [](auto& d) { d.profile = "pump"; })},
       "device[0]: profile \"pump\" protocol \"modbus\" not yet supported in poll (mbus and "
       "bacnet only)"},
      {{with(ok, [](auto& d) { d.profile = "ahu"; })},
       "device[0]: addresses and profile \"ahu\" are mutually exclusive: the profile's points "
       "are the addresses read"},
      {{with(ok, [](auto& d) { d.profile = "ahu", d.addresses = {}; })},
       "device[0] addr \"bacnet/bv2.present-value\": bacnet addresses do not go with a mbus+tcp "
       "device (mbus/...)"},
      {{with(ok, [](auto& d) { d.addresses = {}; })}, "device[0]: addresses required"},
      {{with(ok,
             [](auto& d) {
               // The first address parses, so the error must name the second one, not just the
               // device.
               d.addresses = {"mbus/5", "bogus/1"};
             })},
       "device[0] addr \"bogus/1\": unknown kind: bogus"},
      {{device("u", "a/{{.Device")},
       "device[0] topic template: template: topic:1: unclosed action"},
      {{device("u", "t", "p/{{}}")},
       "device[0] presence_topic template: template: presence:1: missing value for command"},
      // A field topic variables lack could never be rendered.
      {{device("u", "a.{{.Nope}}")},
       "device[0] topic template: template: topic:1:4: executing \"topic\" at <.Nope>: can't "
       "evaluate field Nope in type topicVars"},
      {{device("u", "t", "p.{{ .Adress }}")},
       "device[0] presence_topic template: template: presence:1:5: executing \"presence\" at "
       "<.Adress>: can't evaluate field Adress in type topicVars"},
      {{with(ok,
             [&](auto& d) {
               // The rule is copied twice before the second key is blanked; the first passes,
               // which makes the reported index 1.
               d.extract = {rule, rule}, d.extract[1].key = "";
             })},
       "device[0] extract[1]: key required"},
      {{with(ok, [&](auto& d) { d.extract = {rule}, d.extract[0].vif = ""; })},
       "device[0] extract[0]: vif required"},
      {{with(ok, [](auto& d) { d.cov = "yes"; })},
       "device[0]: invalid cov \"yes\": want true or false"},
      {{with(ok, [](auto& d) { d.covLifetime = "1m"; })},
       "device[0]: cov_lifetime needs cov: true"},
      {{with(ok, [](auto& d) { d.cov = "true", d.covLifetime = "500ms"; })},
       "device[0]: invalid cov_lifetime \"500ms\": want a duration from 1s to 24h"},
      {{with(ok, [](auto& d) { d.cov = "true", d.covLifetime = "25h"; })},
       "device[0]: invalid cov_lifetime \"25h\": want a duration from 1s to 24h"},
      {{with(ok, [](auto& d) { d.cov = "true", d.addresses = {"mbus/5"}; })},
       "device[0]: cov: only BACnet devices (bacnet+ip) take subscriptions, not mbus+tcp"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.devices), c.want);
}

TEST(PrepareJobs, BuildsJobsWithTheirPublishingMode) {
  // Neither variable for an address nor one for a key appears in this topic, so its two addresses
  // are expected in a job that is not per address.
  PollDeviceConf batch = device("mbus+rtu:///dev/ttyUSB0", "meters/{{.Device}}");
  batch.addresses = {"mbus/5", "mbus/6"};
  PollDeviceConf perAddr =
      device("modbus+tcp://u", "meters/{{.Device}}/{{.Address}}", "p/{{.Address}}");
  PollDeviceConf presenceOnly = device("modbus+tcp://u", "", "p");
  PollDeviceConf withProfile = device("modbus+tcp://u", "m.{{.Key}}");
  withProfile.profile = "heat";
  PollDeviceConf objects = device("bacnet+ip://h?device=1", "ahu.{{.Key}}");
  // The helper's default address has to go, because "ahu" brings its own and the two together are
  // refused.
  objects.addresses = {};
  objects.profile = "ahu";

  auto jobs =
      prepareJobs(std::vector{batch, perAddr, presenceOnly, withProfile, objects}, someProfiles());
  ASSERT_TRUE(jobs) << jobs.error().message();
  // Stops the test here if a job is missing, since the checks below index up to 4.
  ASSERT_EQ(jobs->size(), 5u);
  const DeviceJob& b = (*jobs)[0];
  ASSERT_EQ(b.specs.size(), 2u);
  EXPECT_EQ(b.specs[1].Kind, "mbus");
  EXPECT_EQ(b.specs[1].Addr, 6);
  EXPECT_TRUE(b.tpl);
  EXPECT_FALSE(b.presenceTpl);
  EXPECT_FALSE(b.perAddr);
  EXPECT_TRUE((*jobs)[1].perAddr);  // ".Address" holds ".Addr"
  EXPECT_TRUE((*jobs)[1].presenceTpl);
  EXPECT_FALSE((*jobs)[2].tpl);
  EXPECT_FALSE((*jobs)[2].perAddr);
  ASSERT_TRUE((*jobs)[3].profile);
  EXPECT_EQ((*jobs)[3].profile->profile.Name, "heat");
  // A BACnet profile's points are the addresses, in the order of its points.
  const DeviceJob& o = (*jobs)[4];
  // "fan" comes before "supply" although it was added second, so the order is that of the point
  // names, not of insertion. The specs below follow the same order, which puts ai1 at index 1.
  EXPECT_EQ(o.conf.addresses, (std::vector<std::string>{"bacnet/bv2.present-value", "bacnet/ai1"}));
  ASSERT_EQ(o.specs.size(), 2u);
  EXPECT_EQ(o.specs[1].Object, "ai1");
  ASSERT_TRUE(o.profile && o.profile->pointsAreAddresses());
  // Without the cov setting there is no lifetime at all, rather than a default one.
  EXPECT_FALSE(o.covLifetime);
}

TEST(PrepareJobs, ChangeOfValueLifetime) {
  PollDeviceConf d = device("bacnet+ip://h?device=1", "ahu");
  d.addresses = {"bacnet/ai1"};
  d.cov = "true";
  // Captures the device by reference, so the later change of cov applies to the next call. It uses
  // EXPECT because ASSERT cannot be used in a function that returns a value; the last line then
  // avoids reading a job that was not made.
  const auto lifetime = [&](std::string text) {
    d.covLifetime = std::move(text);
    auto jobs = prepareJobs(std::vector{d}, someProfiles());
    EXPECT_TRUE(jobs) << jobs.error().message();
    return jobs ? jobs->front().covLifetime : std::nullopt;
  };
  // With cov on and no lifetime given, 300 seconds apply.
  EXPECT_EQ(lifetime(""), std::chrono::seconds(300));
  EXPECT_EQ(lifetime("90s"), std::chrono::seconds(90));
  // The fraction is not cut off: 1.5 seconds become 2, not 1.
  EXPECT_EQ(lifetime("1500ms"), std::chrono::seconds(2));  // whole seconds on the wire
  d.cov = "false";
  EXPECT_EQ(lifetime(""), std::nullopt);
}

TEST(ProfileDirs, ExtraDirsFirstThenTheSystemOnes) {
  // Entries are split at commas and trimmed, and blank ones are dropped, so only /a and /b remain.
  // The override directory comes before the packaged one, and since earlier directories win, the
  // order matters.
  EXPECT_EQ(profileDirs(" /a , ,/b,"),
            (std::vector<std::string>{"/a", "/b", std::string(installpaths::profileOverrideDir),
                                      std::string(installpaths::packagedProfileDir)}));
  EXPECT_EQ(profileDirs("").size(), 2u);
}

TEST(LoadProfiles, EarlierDirWinsAndABrokenFileIsSetAside) {
  TempDir dir;
  const std::string profile = std::string(R"({"schema": "korvane.profile/v1", "device":)") +
                              R"( {"manufacturer": "A", "model": "M", "protocol": "PROTO"},)" +
                              R"( "points": {"e": {"addr": "mbus/dif:04/vif:06", "unit": "kWh"}}})";
  // Works on a copy of the text and replaces the five letters of the placeholder. The search is
  // case-sensitive, so it does not hit the "protocol" key before it.
  auto withProtocol = [&](const std::string& proto) {
    std::string p = profile;
    p.replace(p.find("PROTO"), 5, proto);
    return p;
  };
  // Both files would load under the name "meter"; only the protocol tells which one was taken.
  dir.write("first/meter.json", withProtocol("mbus"));
  dir.write("second/meter.json", withProtocol("modbus"));
  auto loaded = loadProfiles(dir / "first" + "," + dir / "second");
  EXPECT_FALSE(loaded.Err);
  EXPECT_EQ(loaded.Profiles.at("meter").Device.Protocol, "mbus");

  // A broken file is named, and kept apart from the profiles that loaded.
  dir.write("first/broken.json", "{");
  // The same name exists twice, broken in the earlier directory and good in the later one.
  dir.write("second/later.json", withProtocol("mbus"));
  dir.write("first/later.json", "{");
  auto broken = loadProfiles(dir / "first" + "," + dir / "second");
  // The error is set even though other profiles loaded, so a caller can report it and still use
  // the rest.
  ASSERT_TRUE(broken.Err);
  EXPECT_NE(broken.Err->message().find("broken.json"), std::string::npos) << broken.Err->message();
  EXPECT_TRUE(broken.Profiles.contains("meter"));
  EXPECT_TRUE(broken.Failed.contains("broken"));
  // A failed file does not claim its name: the later directory's loads.
  EXPECT_TRUE(broken.Profiles.contains("later"));
  // A name that loaded from a later directory is not listed as failed, so "later" appears in one
  // of the two sets only.
  EXPECT_FALSE(broken.Failed.contains("later"));
}

}  // namespace
}  // namespace korvane::poll
