#include "poll/messages.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "poll/match.hpp"
#include "profile/loader.hpp"
#include "proto/mbus_app/frame.hpp"
#include "unit/poll/recorder.hpp"

namespace korvane::poll {
namespace {

using test::Published;
using test::Recorder;

// 2023-11-14T22:13:20.5Z, shown two hours east of UTC where a local time is due.
const WallTime kTS = WallTime(std::chrono::milliseconds(1'700'000'000'500));

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "<+02>-2", 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
  Recorder rec;
};

Template parse(std::string_view text) {
  return *Template::Parse("topic", text);
}

// A record from the hexadecimal texts of its DIF, DIFEs, VIF and VIFEs.
mbus::Record record(std::string_view dif, const std::vector<std::string>& dife,
                    std::string_view vif, const std::vector<std::string>& vife,
                    mbus::RecordValue value) {
  mbus::Record r;
  r.DIF = hexByte(dif).value();
  for (const std::string& b : dife) r.DIFE.push_back(hexByte(b).value());
  r.VIF = hexByte(vif).value();
  for (const std::string& b : vife) r.VIFE.push_back(hexByte(b).value());
  r.Value = std::move(value);
  return r;
}

// A reading of address 5 whose decoded value is an M-Bus frame with `records`.
proto::Value frameReading(std::vector<mbus::Record> records) {
  auto frame = std::make_shared<mbus::DecodedFrame>();
  frame->Records = std::move(records);
  return {proto::ReadSpec{.Kind = "mbus", .Addr = 5}, {0x68}, frame, kTS};
}

// A record whose value the meter marked as an error: decoded as nothing.
mbus::Record errorRecord(std::string_view dif, std::string_view vif, std::string error) {
  mbus::Record r = record(dif, {}, vif, {}, std::monostate{});
  r.Error = std::move(error);
  return r;
}

ExtractConf rule(std::string key, std::string dif, std::string vif) {
  ExtractConf r;
  r.key = std::move(key);
  r.dif = std::move(dif);
  r.vif = std::move(vif);
  return r;
}

TEST_F(Messages, PresenceOnlineAndOffline) {
  const Template tpl = parse("p/{{.Device}}/{{.Address}}");
  const TopicVars vars = deviceVars("mbus+rtu:///dev/ttyUSB0?address=99");
  const proto::ReadSpec spec{.Kind = "mbus", .Addr = 5};
  publishPresence(rec.sink(), tpl, true, "ignored when online", kTS, vars, spec);
  publishPresence(rec.sink(), tpl, false, "empty response", kTS, vars, spec);
  publishPresence(rec.sink(), tpl, false, "", kTS, vars, spec);
  // BACnet objects all have the number 0: the object reference tells them apart.
  for (const char* object : {"av1", "av2.name"}) {
    publishPresence(rec.sink(), tpl, false, "timeout", kTS, vars,
                    {.Kind = "bacnet", .Addr = 0, .Object = object});
  }
  // Presence is retained: a subscriber that comes later still sees the last state.
  constexpr Retain kept = Retain::yes;
  EXPECT_EQ(
      rec.messages,
      (std::vector<Published>{
          {"p/ttyUSB0/5", R"({"online":true,"addr":5,"kind":"mbus","ts":"2023-11-14T22:13:20.5Z"})",
           kept},
          {"p/ttyUSB0/5",
           R"({"online":false,"addr":5,"kind":"mbus","ts":"2023-11-14T22:13:20.5Z","error":"empty response"})",
           kept},
          {"p/ttyUSB0/5",
           R"({"online":false,"addr":5,"kind":"mbus","ts":"2023-11-14T22:13:20.5Z"})", kept},
          {"p/ttyUSB0/av1",
           R"({"online":false,"addr":0,"kind":"bacnet","object":"av1",)"
           R"("ts":"2023-11-14T22:13:20.5Z","error":"timeout"})",
           kept},
          {"p/ttyUSB0/av2-name",
           R"({"online":false,"addr":0,"kind":"bacnet","object":"av2.name",)"
           R"("ts":"2023-11-14T22:13:20.5Z","error":"timeout"})",
           kept}}));
}

TEST_F(Messages, PerAddressSubjectsAndBodies) {
  const Template tpl = parse("site/{{.Kind}}/{{.Addr}}/{{.Count}}/{{.Format}}/{{.Address}}");
  const TopicVars vars = deviceVars("modbus+tcp://h:502?address=7");
  publishPerAddr(rec.sink(), tpl, vars,
                 {proto::ReadSpec{.Kind = "holding", .Addr = 10, .Count = 2, .Format = "f32be"},
                  {0x01, 0x0a, 0xff},
                  20.5f,
                  kTS});
  publishPerAddr(
      rec.sink(), tpl, vars,
      {proto::ReadSpec{.Kind = "bacnet", .Addr = 53, .Object = "av53.name"}, {}, {}, kTS});
  EXPECT_EQ(rec.messages,
            (std::vector<Published>{
                {"site/holding/10/2/f32be/7",
                 R"({"spec":{"kind":"holding","addr":10,"count":2,"format":"f32be"},)"
                 R"("bytes":"01 0a ff","decoded":20.5,"ts":"2023-11-15T00:13:20.5+02:00"})"},
                {"site/bacnet/av53-name/0//7",
                 R"({"spec":{"kind":"bacnet","addr":53,"object":"av53.name"},"bytes":"",)"
                 R"("ts":"2023-11-15T00:13:20.5+02:00"})"}}));
}

TEST_F(Messages, BatchIsOneListAndRenderFailuresAreLogged) {
  const proto::Value a{proto::ReadSpec{.Kind = "holding", .Addr = 0}, {0, 1}, uint64_t{1}, kTS};
  const proto::Value b{proto::ReadSpec{.Kind = "coil", .Addr = 3}, {1}, true, kTS};
  publishBatch(rec.sink(), parse("site/{{.Host}}"), std::vector{a, b},
               deviceVars("modbus+tcp://h"));
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].subject, "site/h");
  EXPECT_EQ(rec.messages[0].payload,
            R"([{"spec":{"kind":"holding","addr":0},"bytes":"00 01","decoded":1,)"
            R"("ts":"2023-11-15T00:13:20.5+02:00"},{"spec":{"kind":"coil","addr":3},"bytes":"01",)"
            R"("decoded":true,"ts":"2023-11-15T00:13:20.5+02:00"}])");

  publishBatch(rec.sink(), parse("site/{{.Nope}}"), std::vector{a}, TopicVars{});
  publishPresence(rec.sink(), parse("{{.Nope}}"), true, "", kTS, TopicVars{}, a.Spec);
  const proto::Value nan{a.Spec, {}, std::nan(""), kTS};
  publishPerAddr(rec.sink(), parse("x"), TopicVars{}, nan);
  publishPerAddr(rec.sink(), parse(""), TopicVars{}, a);  // an empty subject reaches the publisher
  EXPECT_EQ(rec.messages.size(), 1u);
  const std::string log = rec.log.str();
  EXPECT_NE(log.find("korvane poll: topic render: template: topic:1:7: executing \"topic\" at "
                     "<.Nope>: can't evaluate field Nope in type topicVars\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("korvane poll: presence topic render: template: topic:1:2:"),
            std::string::npos);
  EXPECT_NE(log.find("korvane poll: json: "), std::string::npos);
  EXPECT_NE(log.find("korvane poll: publish : invalid subject\n"), std::string::npos);
}

TEST_F(Messages, ExtractRulesPickScaleAndSkip) {
  const proto::Value v = frameReading({
      record("04", {}, "13", {}, int64_t{12345}),
      record("84", {"00"}, "13", {}, int64_t{999}),
      record("02", {}, "fd", {"3a"}, 4.5),
      record("0d", {}, "6c", {}, std::string("2024-01-31")),
      errorRecord("0c", "14", "0xFFFFFFFF: non-decimal BCD nibble in byte 0xFF"),
  });
  ExtractConf scaled = rule("volume", "", "13");
  scaled.scale = 0.01;
  scaled.outputUnit = "m3";
  scaled.dimensions = "volume";
  ExtractConf withDife = rule("storage", "", "13");
  withDife.dife = {"00"};
  ExtractConf vife = rule("vife", "02", "FD");
  vife.vife = {"3A"};
  const std::vector<ExtractConf> rules = {scaled,
                                          rule("raw", "", "13"),
                                          withDife,
                                          vife,
                                          rule("date", "0D", "6c"),
                                          rule("meter error", "0c", "14"),
                                          rule("missing", "", "99"),
                                          rule("short", "4", "13")};
  publishExtracted(rec.sink(), parse("m.{{.Address}}.{{.Key}}"), extractRules(rules),
                   deviceVars("mbus+tcp://gw:1?address=42"), v);
  const std::string tail = R"(,"addr":5,"ts":"2023-11-14T22:13:20.5Z"})";
  EXPECT_EQ(rec.messages,
            (std::vector<Published>{
                {"m.5.volume", R"({"value":123.45,"unit":"m3","dimensions":"volume")" + tail},
                {"m.5.raw", R"({"value":12345,"unit":"","dimensions":"")" + tail},
                {"m.5.storage", R"({"value":999,"unit":"","dimensions":"")" + tail},
                {"m.5.vife", R"({"value":4.5,"unit":"","dimensions":"")" + tail}}));
  // A value the meter did not give is never published as a number.
  EXPECT_EQ(rec.log.str(),
            "korvane poll: extract: \"date\" on addr 5: no numeric value (text \"2024-01-31\")\n"
            "korvane poll: extract: \"meter error\" on addr 5: no numeric value (0xFFFFFFFF: "
            "non-decimal BCD nibble in byte 0xFF)\n"
            "korvane poll: extract: no match for \"missing\" on addr 5\n"
            "korvane poll: extract: no match for \"short\" on addr 5\n");
}

TEST_F(Messages, ExtractAndProfileNeedADecodedFrame) {
  const proto::Value modbus{
      proto::ReadSpec{.Kind = "holding", .Addr = 3}, {0, 1}, uint64_t{1}, kTS};
  profile::Profile prof;
  prof.Name = "heat";
  publishExtracted(rec.sink(), parse("x"), extractRules(std::vector{rule("k", "", "13")}), {},
                   modbus);
  publishProfile(rec.sink(), parse("x"), *profileRules(prof), {}, modbus);
  EXPECT_TRUE(rec.messages.empty());
  EXPECT_EQ(rec.log.str(),
            "korvane poll: extract: no decoded frame for addr 3\n"
            "korvane poll: profile \"heat\": no decoded frame for addr 3\n");
}

TEST_F(Messages, ProfileSamplesWithDerivedValuesAndErrors) {
  profile::Profile prof;
  prof.Name = "heat";
  prof.Points["energy"] = {.Addr = "mbus/dif:04/vif:06",
                           .Unit = "kWh",
                           .Scale = 0.001,
                           .Dimensions = "energy",
                           .Description = ""};
  prof.Points["flow"] = {
      .Addr = "mbus/dif:02/vif:5b", .Unit = "°C", .Scale = 0, .Dimensions = "", .Description = ""};
  prof.Points["ret"] = {
      .Addr = "mbus/dif:02/vif:5f", .Unit = "°C", .Scale = 0, .Dimensions = "", .Description = ""};
  prof.Points["bad"] = {
      .Addr = "mbus/vif:13", .Unit = "", .Scale = 0, .Dimensions = "", .Description = ""};
  prof.Points["volume"] = {
      .Addr = "mbus/dif:0c/vif:14", .Unit = "m3", .Scale = 0, .Dimensions = "", .Description = ""};
  prof.Derived["per_volume"] = {.Function = "div",
                                .Inputs = {"energy", "volume"},
                                .Unit = "kWh/m3",
                                .Dimensions = "",
                                .Description = ""};
  prof.Derived["delta"] = {.Function = "sub",
                           .Inputs = {"flow", "ret"},
                           .Unit = "°C",
                           .Dimensions = "",
                           .Description = ""};
  prof.DerivedOrder = {"delta", "per_volume"};
  const proto::Value v = frameReading({
      record("04", {}, "06", {}, int64_t{1234500}),
      record("02", {}, "5B", {}, int64_t{70}),
      record("02", {"00"}, "5f", {}, int64_t{50}),  // a DIFE the matcher does not name
      errorRecord("0C", "14", "0xFFFFFFFF: non-decimal BCD nibble in byte 0xFF"),
  });
  publishProfile(rec.sink(), parse("heat.{{.Address}}.{{.Key}}"), *profileRules(prof),
                 deviceVars("mbus+tcp://g:1"), v);
  const std::string tail = R"(,"dimensions":"","addr":5,"ts":"2023-11-14T22:13:20.5Z"})";
  EXPECT_EQ(rec.messages,
            (std::vector<Published>{{"heat.5.energy", R"({"value":1234.5,"unit":"kWh")" + tail},
                                    {"heat.5.flow", R"({"value":70,"unit":"°C")" + tail}}));
  const std::string log = rec.log.str();
  EXPECT_NE(log.find("korvane poll: profile \"heat\" point \"bad\": "), std::string::npos) << log;
  EXPECT_NE(log.find("korvane poll: profile \"heat\": no match for \"ret\" on addr 5\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("korvane poll: profile \"heat\": ret: "), std::string::npos) << log;
  EXPECT_NE(log.find("korvane poll: profile \"heat\": delta: "), std::string::npos) << log;
  // The meter's error marker is not a measurement: no volume, no value derived from it.
  EXPECT_NE(log.find("korvane poll: profile \"heat\": \"volume\" on addr 5: no numeric value "
                     "(0xFFFFFFFF: non-decimal BCD nibble in byte 0xFF)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("korvane poll: profile \"heat\": volume: "), std::string::npos) << log;
  EXPECT_NE(log.find("korvane poll: profile \"heat\": per_volume: "), std::string::npos) << log;
}

TEST_F(Messages, ProfileOfObjectsFromTheDevicesReadings) {
  auto prof = profile::LoadBytes(R"({"schema": "korvane.profile/v1",
    "device": {"manufacturer": "K", "model": "AHU", "protocol": "bacnet"},
    "points": {"supply": {"addr": "bacnet/ai1", "unit": "°C"},
               "setpoint": {"addr": "bacnet/av4", "unit": "°C"},
               "fan": {"addr": "bacnet/bv2"},
               "label": {"addr": "bacnet/av5.name"},
               "lost": {"addr": "bacnet/ai9", "unit": "°C"}},
    "derived": {"offset": {"function": "sub", "inputs": ["supply", "setpoint"], "unit": "°C"},
                "lost_f": {"function": "c_to_f", "inputs": ["lost"], "unit": "°F"}}})");
  ASSERT_TRUE(prof) << prof.error().message();
  prof->Name = "ahu";
  const auto object = [](std::string ref) {
    return proto::ReadSpec{.Kind = "bacnet", .Object = std::move(ref)};
  };
  const WallTime later = kTS + std::chrono::seconds(1);
  // ai9 was not read: its failure was said where it was read.
  const std::vector<proto::Value> values = {
      {object("av4"), {}, double{21}, kTS},
      {object("ai1"), {}, float{18.5}, kTS},
      {object("bv2"), {}, true, later},
      {object("av5.name"), {}, std::string("Setpoint"), kTS},
  };
  publishPointReadings(rec.sink(), parse("ahu.{{.Address}}.{{.Key}}"), *profileRules(*prof),
                       deviceVars("bacnet+ip://h?device=40"), values);
  const auto body = [](const std::string& value, const std::string& unit, const std::string& object,
                       const std::string& ts) {
    return R"({"value":)" + value + R"(,"unit":")" + unit + R"(","dimensions":"","addr":0,)" +
           (object.empty() ? "" : R"("object":")" + object + R"(",)") + R"("ts":")" + ts + R"("})";
  };
  const std::string at = "2023-11-14T22:13:20.5Z";
  EXPECT_EQ(rec.messages,
            (std::vector<Published>{
                {"ahu.bv2.fan", body("1", "", "bv2", "2023-11-14T22:13:21.5Z")},
                {"ahu.av4.setpoint", body("21", "°C", "av4", at)},
                {"ahu.ai1.supply", body("18.5", "°C", "ai1", at)},
                // A derived value is the device's, as of its newest reading.
                {"ahu.dev40.offset", body("-2.5", "°C", "", "2023-11-14T22:13:21.5Z")},
            }));
  const std::string log = rec.log.str();
  EXPECT_NE(log.find("korvane poll: profile \"ahu\": \"label\" on av5.name: no numeric value "
                     "(text \"Setpoint\")\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("korvane poll: profile \"ahu\": lost: point \"lost\": not measured\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("korvane poll: profile \"ahu\": lost_f: "), std::string::npos) << log;
}

TEST(Match, HexHelpers) {
  EXPECT_EQ(hexByte("0c"), 0x0c);
  EXPECT_EQ(hexByte("FD"), 0xfd);
  EXPECT_FALSE(hexByte("c"));
  EXPECT_FALSE(hexByte("0x"));
  EXPECT_FALSE(hexByte("123"));
}

// The integer value of a matched record, to tell the records apart.
std::optional<int64_t> valueOf(const std::optional<proto::RecordView>& r) {
  if (!r) return std::nullopt;
  return std::get<int64_t>(r->Value);
}

TEST(Match, ProfileMatchingNeedsEqualExtensionLists) {
  mbus::DecodedFrame frame;
  frame.Records = {
      record("04", {"00"}, "13", {}, int64_t{1}),
      record("04", {}, "13", {"3c"}, int64_t{2}),
      record("04", {}, "13", {}, int64_t{3}),
  };
  const proto::RecordSet& records = *frame.records();
  std::vector<proto::RecordView> views;
  for (size_t i = 0; i < records.size(); ++i) views.push_back(records.at(i));
  const auto point = [&](std::string addr) {
    profile::Profile prof;
    prof.Points["p"].Addr = std::move(addr);
    const Result<ProfileRules> rules = profileRules(prof);
    return valueOf(matchRecord(views, *std::get<Result<RecordPattern>>(rules->points.at(0).where)));
  };
  EXPECT_EQ(point("mbus/dif:04/vif:13"), 3);
  EXPECT_EQ(point("mbus/dif:04/dife:00/vif:13"), 1);
  EXPECT_EQ(point("mbus/dif:04/vif:13/vife:3c"), 2);
  EXPECT_EQ(point("mbus/dif:04/dife:00/vif:13/vife:3c"), std::nullopt);
  // Extract rules without lists take the first record whatever its extensions,
  // a list they give must be equal, and a text that is no byte matches nothing.
  const auto extract = [&](ExtractConf r, std::vector<std::string> vife) {
    r.vife = std::move(vife);
    return valueOf(matchRecord(views, recordPattern(r)));
  };
  EXPECT_EQ(extract(rule("k", "04", "13"), {}), 1);
  EXPECT_EQ(extract(rule("k", "", "13"), {"3C"}), 2);
  EXPECT_EQ(extract(rule("k", "", "13"), {"3C", "x"}), std::nullopt);
  EXPECT_EQ(extract(rule("k", "", "1"), {}), std::nullopt);
}

TEST(Match, RecordNumberOnlyFromNumbers) {
  const auto number = [](mbus::Record r) {
    mbus::DecodedFrame frame;
    frame.Records = {std::move(r)};
    return recordNumber(frame.at(0));
  };
  EXPECT_EQ(number(record("04", {}, "13", {}, int64_t{-7})), -7.0);
  EXPECT_EQ(number(record("05", {}, "13", {}, 2.5)), 2.5);
  EXPECT_EQ(number(record("0d", {}, "fd", {}, std::string("12"))).error().message(), "text \"12\"");
  EXPECT_EQ(number(record("00", {}, "13", {}, std::monostate{})).error().message(), "no value");
}

}  // namespace
}  // namespace korvane::poll
