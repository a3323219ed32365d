/*
 * Checks the path from JSON bytes to a usable profile: decoding, validation, naming by file, and
 * merging of several directories. LoadBytes is tested on text, LoadFile on real files in a
 * temporary directory, and LoadDirs on whole directories, where earlier ones take precedence.
 * Errors gain context on the way up, so the expected texts grow from a bare decoding message to
 * one with the file name and then to a counted list. The last test loads the profiles that ship
 * with the program.
 */
#include "profile/loader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "unit/platform/temp_dir.hpp"

namespace korvane::profile {
namespace {

using platform::testing::TempDir;

// The build has to define this macro as a string literal holding the test data directory.
const std::string kData = KORVANE_TEST_DATA;

// A valid profile whose device model is `model`, to tell copies apart.
std::string profileJSON(const std::string& model,
                        const std::string& schema = "korvane.profile/v1") {
  // Both arguments are pasted in without escaping, so they must not hold quotes or backslashes.
  return R"({"schema": ")" + schema + R"(", "device": {"manufacturer": "Acme", "model": ")" +
         model +
         R"(", "protocol": "mbus"}, "points": {"e": {"addr": "mbus/dif:04/vif:06", "unit": "kWh"}}})";
}

// The marker for success makes an unexpected load show up as a plain text mismatch, without
// touching an error that does not exist.
std::string errorOf(const Result<Profile>& p) {
  return p ? "(loaded)" : p.error().message();
}

TEST(LoadBytes, ExampleHeatMeterLoadsWithItsDerivedOrder) {
  Result<Profile> p = LoadFile(kData + "/profiles/heat-example.json");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Name, "heat-example");
  EXPECT_EQ(p->Device.Model, "Heat meter");
  // Meta is optional and is dereferenced next, so the test has to stop here if it is absent.
  ASSERT_TRUE(p->Meta);
  EXPECT_EQ(p->Meta->Author, "field team");
  EXPECT_EQ(p->Points.at("flow_temp").Unit, "°C");
  EXPECT_EQ(p->Derived.at("delta_t").Inputs,
            (std::vector<std::string>{"flow_temp", "return_temp"}));
  // The order in which derived values are computed is worked out by the loader and kept apart from
  // the Derived map.
  EXPECT_EQ(p->DerivedOrder, (std::vector<std::string>{"delta_t", "flow_temp_f"}));
}

TEST(LoadBytes, ReadsStrictlyButIgnoresLetterCaseOfKeys) {
  struct Case {
    std::string what;
    std::string json;
  };
  const std::string device = R"("device": {"manufacturer": "A", "model": "B", "protocol": "mbus"})";
  const std::string points = R"("points": {"e": {"addr": "mbus/dif:04/vif:06", "unit": "kWh"}})";
  // These pin down how lenient the decoder is. The duplicate key case has v0 first and the valid
  // schema second, so it would fail validation if the first one won. The long scale does not fit a
  // 64-bit integer and has to be read as a double. Text after the closing brace of the first value
  // is ignored, even when it is not JSON.
  const std::vector<Case> accepted = {
      {"key case", R"({"Schema": "korvane.profile/v1", "DEVICE": {"Manufacturer": "A", "mOdEl": "B",
          "PROTOCOL": "mbus"}, "Points": {"e": {"ADDR": "mbus/dif:04/vif:06", "Unit": "kWh",
          "Scale": 0}}})"},
      {"long s folds to s",
       "{\"\u017fchema\": \"korvane.profile/v1\", " + device + ", " + points + "}"},
      {"only the first value is read",
       R"({"schema": "korvane.profile/v1", )" + device + ", " + points + "} trailing {not json"},
      {"nulls leave fields unset",
       R"({"schema": "korvane.profile/v1", "meta": null, "derived": null, )" + device + ", " +
           points + "}"},
      {"a later duplicate key wins",
       R"({"schema": "v0", "schema": "korvane.profile/v1", )" + device + ", " + points + "}"},
      {"huge scale that still fits a double",
       R"({"schema": "korvane.profile/v1", )" + device +
           R"(, "points": {"e": {"addr": "mbus/dif:04/vif:06", "unit": "kWh",
           "scale": 123456789012345678901234567890}}})"},
  };
  for (const Case& c : accepted) {
    Result<Profile> p = LoadBytes(c.json);
    EXPECT_TRUE(p) << c.what << ": " << errorOf(p);
  }

  struct Rejected {
    std::string json;
    std::string want;
  };
  const std::vector<Rejected> rejected = {
      {R"({"schema": "korvane.profile/v1", "extra": 1})", "profile: json: unknown field \"extra\""},
      {R"({"points": {"energy": {"addr": "mbus/dif:04/vif:06", "unit_name": "kWh"}}})",
       "profile: json: unknown field \"unit_name\" in points[\"energy\"]"},
      {R"({"device": {"vendor": "x"}})", "profile: json: unknown field \"vendor\" in device"},
      {R"({"meta": {"version": "1", "licence": "MIT"}})",
       "profile: json: unknown field \"licence\" in meta"},
      {R"({"schema": 1})", "profile: json: schema: want text, got number"},
      {R"({"points": {"e": {"scale": "0.5"}}})",
       "profile: json: points[\"e\"].scale: want a number, got string"},
      {R"({"derived": {"d": {"inputs": ["a", 2]}}})",
       "profile: json: derived[\"d\"].inputs[1]: want text, got number"},
      {R"({"derived": {"d": {"inputs": "a"}}})",
       "profile: json: derived[\"d\"].inputs: want a list of text, got string"},
      {R"({"points": []})", "profile: json: points: want an object, got array"},
      {"[]", "profile: json: want an object, got array"},
      {"",
       "profile: json: parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"{\"schema\": \"korvane.profile/v1\",\n  \"device\" {}}",
       "profile: json: parse error at line 2, column 12: syntax error while parsing object "
       "separator - unexpected '{'; expected ':'"},
      // Decoding comes before validation, validation before ordering.
      {profileJSON("m", "v0"), "schema \"v0\": want \"korvane.profile/v1\""},
  };
  for (const Rejected& c : rejected) EXPECT_EQ(errorOf(LoadBytes(c.json)), c.want) << c.json;
}

// Hostile files end in an error that says what is wrong, never in a crash.
TEST(LoadBytes, MalformedInputIsRejectedSafely) {
  struct Case {
    std::string what;
    std::string json;
    std::string wantPart;
  };
  // Deep enough that a parser using one stack frame per level would be likely to run out of stack.
  const std::string deep(200000, '[');
  // The first case is left unclosed and fails one character past its 200000 brackets. The next two
  // are closed, so they are valid JSON and must fail on the key or the type instead. 1e999 is
  // beyond the largest double, about 1.8e308. The NUL case passes its length, 14, because the
  // string would otherwise be cut at the NUL.
  const std::vector<Case> cases = {
      {"deep nesting", deep, "parse error at line 1, column 200001"},
      {"deep nesting in an unknown key", "{\"x\": " + deep + std::string(200000, ']') + "}",
       "unknown field \"x\""},
      {"deep nesting in a known key",
       "{\"meta\": {\"references\": [" + deep + std::string(200000, ']') + "]}}",
       "meta.references[0]: want text, got array"},
      {"number overflow", R"({"points": {"e": {"scale": 1e999}}})",
       "number overflow parsing '1e999'"},
      {"invalid UTF-8", "{\"schema\": \"korvane\xff\"}", "ill-formed UTF-8 byte"},
      {"invalid UTF-8 in a key", "{\"sch\xc3\x28ma\": 1}", "ill-formed UTF-8 byte"},
      {"NUL byte", std::string("{\"schema\"\0: 1}", 14), "parse error"},
      {"lone surrogate", R"({"schema": "\ud800"})", "surrogate"},
  };
  for (const Case& c : cases) {
    std::string got = errorOf(LoadBytes(c.json));
    // The prefix shows that decoding refused the input. The rest is matched in part, which leaves
    // the parser free in its exact wording.
    EXPECT_TRUE(got.starts_with("profile: json: ")) << c.what << ": " << got;
    EXPECT_NE(got.find(c.wantPart), std::string::npos) << c.what << ": " << got;
  }
}

TEST(LoadFile, NamesTheFileInEveryError) {
  TempDir dir;
  dir.write("meter.v2.json", profileJSON("M"));
  Result<Profile> ok = LoadFile(dir / "meter.v2.json");
  ASSERT_TRUE(ok) << errorOf(ok);
  // The JSON holds no name, so it comes from the file: the last extension goes and the inner dot
  // stays.
  EXPECT_EQ(ok->Name, "meter.v2");

  dir.write("bad.json", profileJSON("M", "v0"));
  EXPECT_EQ(errorOf(LoadFile(dir / "bad.json")),
            "profile: bad.json: schema \"v0\": want \"korvane.profile/v1\"");
  dir.write("broken.json", "{");
  // 51 is the length of the expected text, so the position and the parser's own words after it are
  // not compared.
  EXPECT_EQ(errorOf(LoadFile(dir / "broken.json")).substr(0, 51),
            "profile: broken.json: profile: json: parse error at");

  std::string missing = dir / "missing.json";
  EXPECT_EQ(errorOf(LoadFile(missing)),
            "profile: read " + missing + ": open " + missing + ": no such file or directory");
  std::string sub = dir / "sub.json";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  // A directory can be opened for reading on Linux and fails at the read, which is why this
  // message says read where the missing file says open.
  EXPECT_EQ(errorOf(LoadFile(sub)), "profile: read " + sub + ": read " + sub + ": is a directory");
  // A FIFO would block a plain read until some writer appears.
  std::string fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(errorOf(LoadFile(fifo)),
            "profile: read " + fifo + ": read " + fifo + ": not a regular file");
}

TEST(Stem, DropsDirectoriesAndTheLastExtension) {
  // A trailing slash is dropped before the last component is taken. A leading dot counts as the
  // start of the extension, so .json and a lone dot both give an empty stem, and the extension is
  // cut whatever its letter case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"meter.json", "meter"},
      {"/etc/korvane/profiles.d/heat.json", "heat"},
      {"a.b.json", "a.b"},
      {".json", ""},
      {"noext", "noext"},
      {"dir.d/noext", "noext"},
      {"x.JSON", "x"},
      {"/a/b.json/", "b"},
      {"", ""},
      {".", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(stem(path), want) << path;
}

// Models of the loaded profiles by name, to see which file won.
std::map<std::string, std::string> models(const LoadedProfiles& got) {
  std::map<std::string, std::string> out;
  for (const auto& [name, p] : got.Profiles) out[name] = p.Device.Model;
  return out;
}

TEST(LoadDirs, EarlierDirectoriesWinAndFailuresDoNotClaimTheirName) {
  TempDir first, second;
  first.write("meter.json", profileJSON("first"));
  second.write("meter.json", profileJSON("second"));
  first.write("water.json", profileJSON("first", "v0"));  // invalid: the second one is used
  second.write("water.json", profileJSON("second"));
  second.write("only.json", profileJSON("second"));
  first.write("x.JSON", profileJSON("upper"));         // not ".json" exactly
  first.write("y.json/inner.json", profileJSON("y"));  // a directory named y.json
  first.write(".json", profileJSON("empty name"));
  first.write("notes.txt", "not a profile");

  LoadedProfiles got = LoadDirs(std::vector<std::string>{first.path(), second.path()});
  // The profile meter comes from the first directory, but water from the second, because the
  // invalid copy did not take the name. The file .json loads under an empty name. The other three
  // entries of the first directory are passed over: x.JSON, notes.txt and the directory y.json,
  // which is not searched either.
  EXPECT_EQ(models(got),
            (std::map<std::string, std::string>{
                {"", "empty name"}, {"meter", "first"}, {"only", "second"}, {"water", "second"}}));
  EXPECT_EQ(got.Profiles.at("water").Name, "water");
  // The failed copy of water is reported even though a valid one took its place, so an error here
  // does not mean that a profile is lacking.
  ASSERT_TRUE(got.Err);
  EXPECT_EQ(got.Err->message(),
            "profile: 1 load error(s): profile: water.json: schema \"v0\": want "
            "\"korvane.profile/v1\"");
}

TEST(LoadDirs, MissingDirectoriesAreSkippedOtherFailuresAggregated) {
  TempDir dir;
  dir.write("good.json", profileJSON("good"));
  dir.write("bad.json", "{");
  // A regular file given in place of a directory. It also lies inside dir, where it is ignored for
  // want of the .json ending.
  std::string file = dir.write("plain", "");
  std::string missing = dir / "absent";

  LoadedProfiles got = LoadDirs(std::vector<std::string>{missing, file, dir.path()});
  EXPECT_EQ(models(got), (std::map<std::string, std::string>{{"good", "good"}}));
  ASSERT_TRUE(got.Err);
  // Failures are listed in the order the directories were given, and the absent one adds nothing
  // to the count of 2. The lone brace ends at column 1, so the parser reports column 2.
  EXPECT_TRUE(got.Err->message().starts_with(
      "profile: 2 load error(s): read " + file + ": open " + file +
      ": not a directory; profile: bad.json: profile: json: parse error at line 1, column 2"))
      << got.Err->message();

  // With nothing but a missing directory the result is empty and still not an error.
  LoadedProfiles none = LoadDirs(std::vector<std::string>{missing});
  EXPECT_TRUE(none.Profiles.empty());
  EXPECT_FALSE(none.Err);
}

TEST(LoadDirs, ShippedProfilesLoadAndValidate) {
  // The path climbs two levels from the test data, so it depends on the layout of the source tree.
  LoadedProfiles got = LoadDirs(std::vector<std::string>{kData + "/../../profiles"});
  ASSERT_FALSE(got.Err) << got.Err->message();
  // Missing directories are skipped without an error, so a wrong path would pass the check above
  // with no profiles at all. This minimum catches that.
  EXPECT_GE(got.Profiles.size(), 3u);
  for (const auto& [name, p] : got.Profiles) {
    EXPECT_EQ(p.Device.Protocol, "mbus") << name;
    // Equal sizes show that no derived value was left out of the computing order.
    EXPECT_EQ(p.DerivedOrder.size(), p.Derived.size()) << name;
    // Every shipped derived value computes when all points are measured.
    std::map<std::string, double> measured;
    // The value is 1 because with 0 a derived value that divides by a point would fail.
    for (const auto& [key, point] : p.Points) measured[key] = 1;
    for (const Sample& s : p.Resolve(measured)) EXPECT_FALSE(s.Err) << name << " " << s.Key;
  }
}

}  // namespace
}  // namespace korvane::profile
