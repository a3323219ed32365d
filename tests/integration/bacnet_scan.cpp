// korvane cat and korvane scan as users run them against korvane-sim
// bacnet: the printed values, the inventory table, JSON and generated
// profile, and the messages when the device is wrong or the walk fails.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "integration/bacnet_sim.hpp"
#include "integration/support/korvane.hpp"
#include "integration/support/process.hpp"
#include "profile/loader.hpp"

namespace korvane::test {
namespace {

using test::SimRequest;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Drives the command line end to end: each test starts its own simulator process, builds a URI
// from the address that process reports, runs korvane as a child and compares exit status, stdout
// and stderr. Status 1 stands for a failed operation and 2 for a usage error. Tests that count or
// order requests pass --log and call sim.requests() after korvane has returned, because the log
// accumulates over the life of one simulator. The plant tests share one object file, with or
// without the faults below, so a change to that file shifts the expected counts, indexes and
// values in several tests.
const std::string plantFile = std::string(KORVANE_TEST_DATA) + "/sim/bacnet-plant.objects";
// The faults behind the notes of the plant's scan.
const std::vector<std::string> plantFaults = {
    "--file", plantFile, "--error", "dev1234.object-list[3]=2:42", "--error", "av7.name=1:31"};

// A file that cannot be opened yields an empty string, so a missing expectation file shows up as a
// failed comparison and not as an error of its own.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares whole lines as text, so the order of the JSON members and the spacing of the hex and
// bit dumps are part of what is fixed here.
TEST(BacnetCat, PrintsValuesAsJSONLines) {
  BACnetSim sim({"--file", plantFile});
  const ProcessResult r =
      korvane({"cat", sim.uri(1234, "&pace=10ms"), "bacnet/av1", "bacnet/av1.name", "bacnet/bv1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The time of reading, in RFC 3339, ends every line.
  const std::regex ts("\"ts\":\"[0-9T:.+-]+(Z|[+-][0-9]{2}:[0-9]{2})\"\\}$");
  // The timestamp changes with each run, so it is checked by pattern and then cut out. The pattern
  // takes the closing brace with it but not the comma before it, which is why the expected lines
  // below end in a comma and a brace.
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    EXPECT_TRUE(std::regex_search(line, ts)) << line;
    lines.push_back(std::regex_replace(line, ts, "}"));
  }
  // The bytes are the encoded value with its tag: 44 announces a REAL of four bytes, and 41 ac 00
  // 00 is 21.5 in IEEE 754 single precision.
  const std::string av1 =
      R"({"spec":{"kind":"bacnet","addr":0,"object":"av1"},)"
      R"("read":{"bytes":"44 41 ac 00 00","bits":"01000100 01000001 10101100 00000000 00000000"},)"
      R"("decoded":{"value":21.5},})";
  // The tag 75 says that a length byte follows. That length, 0a, is 10: one byte for the character
  // set (00) and nine for the letters of Room Temp.
  const std::string name =
      R"({"spec":{"kind":"bacnet","addr":0,"object":"av1.name"},)"
      R"("read":{"bytes":"75 0a 00 52 6f 6f 6d 20 54 65 6d 70","bits":"01110101 00001010 )"
      R"(00000000 01010010 01101111 01101111 01101101 00100000 01010100 01100101 01101101 )"
      R"(01110000"},"decoded":{"value":"Room Temp"},})";
  // A boolean carries its value inside the tag byte, so 11 is the whole encoding of true and no
  // data byte follows.
  const std::string bv1 = R"({"spec":{"kind":"bacnet","addr":0,"object":"bv1"},)"
                          R"("read":{"bytes":"11","bits":"00010001"},"decoded":{"value":true},})";
  EXPECT_THAT(lines, ::testing::ElementsAre(av1, name, bv1));
}

// REAL values in their shortest form, multistate objects and types
// without a short name, as a generated profile addresses them.
TEST(BacnetCat, EveryObjectTypeAndShortReals) {
  BACnetSim sim({"--file", plantFile});
  const ProcessResult r =
      korvane({"cat", sim.uri(1234, "&pace=10ms"), "bacnet/av15", "bacnet/msv4", "bacnet/19:4",
               "bacnet/61:1.name", "bacnet/6:11.name", "bacnet/ai30"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each line is reduced to object=value. Asking for 19:4 must print msv4, the same as asking by
  // the short name, while 61:1 and 6:11 keep their numbers. 21.7 has no exact REAL form and would
  // print as 21.700000762939453 if widened to a double first. 4294967298 is 2^32 + 2, which
  // neither a 32-bit integer nor a REAL can hold, so truncation would show.
  std::vector<std::string> values;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(line, m, std::regex(R"re("object":"([^"]+)".*"value":([^}]+)\})re")))
        << line;
    values.push_back(m[1].str() + "=" + m[2].str());
  }
  EXPECT_THAT(values,
              ::testing::ElementsAre("av15=21.7", "msv4=2", "msv4=2", R"(61:1.name="Sixty-One")",
                                     R"(6:11.name="Holidays")", "ai30=4294967298"));
}

// A device that never answers: cat waits for every Who-Is and the read of
// the device's identifier, then says which device at which address.
TEST(BacnetCat, ASilentDeviceIsNamed) {
  BACnetSim sim({"--no-iam", "--drop-every", "1"});
  const std::string uri = sim.uri(999, "&timeout=1s");
  const ProcessResult r = korvane({"cat", uri, "bacnet/av1"});
  // The message repeats the URI exactly as given, query included, and stdout stays empty, so a
  // script reading values gets nothing to misread.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "korvane: cat: open " + uri + ": no answer from BACnet device 999 at " +
                       sim.address + " (check the device instance and the address)\n");
}

// The expected table lives in a data file and is compared byte for byte, so a change to column
// widths, to the plant or to the faults needs that file updated too. The injected read errors do
// not fail the scan: the status is still 0.
TEST(BacnetScan, TableOfThePlant) {
  BACnetSim sim(plantFaults);
  const ProcessResult r = korvane({"scan", sim.uri(1234, "&pace=10ms&timeout=500ms")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, readFile(std::string(KORVANE_TEST_DATA) + "/sim/bacnet-plant.scan"));
}

// The start of the output is compared as text because parsing would lose the indentation and the
// order of the members. The objects after it are compared as parsed JSON, where neither matters.
TEST(BacnetScan, JSONInventory) {
  BACnetSim sim(plantFaults);
  const ProcessResult r = korvane({"scan", "--json", sim.uri(1234, "&pace=10ms&timeout=500ms")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      r.out.starts_with("{\n  \"device\": {\n    \"type\": 8,\n    \"instance\": 1234\n  },\n"
                        "  \"vendor\": \"Korvane Labs\",\n  \"model\": \"SIM-PLANT 2\",\n"))
      << r.out;
  const Json doc = Json::parse(r.out);
  ASSERT_EQ(doc["objects"].size(), 46u);
  EXPECT_EQ(doc["objects"][1], Json::parse(R"({"type":"av","instance":1,"name":"Room Temp",
                                               "value":21.5,"units":"°C"})"));
  // The name of av7 is one of the injected faults. The object stays in the inventory with its
  // value and units, and the name member is left out instead of being empty or null.
  EXPECT_EQ(doc["objects"][12],
            Json::parse(R"({"type":"av","instance":7,"value":7,"units":"°C"})"));
  EXPECT_EQ(doc["skipped"].size(), 2u);
}

// Runs the profile through the real loader as well as comparing its JSON, so output that looks
// right but that the loader rejects fails here.
TEST(BacnetScan, GeneratedProfile) {
  BACnetSim sim(plantFaults);
  // --profile wins over --json.
  const ProcessResult r =
      korvane({"scan", sim.uri(1234, "&pace=10ms&timeout=500ms"), "--json", "--profile"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = Json::parse(r.out);
  // poll's loader takes it as it is.
  const auto loaded = profile::LoadBytes(r.out);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Device.Protocol, "bacnet");
  EXPECT_EQ(loaded->Points.at("room_temp").Name, "Room Temp");
  // The scan had read errors, so the profile is marked partial. ProfileKeysThatCollide checks the
  // other side: without faults the member is absent, not false.
  EXPECT_TRUE(loaded->Meta->Partial);
  EXPECT_EQ(doc["schema"], "korvane.profile/v1");
  EXPECT_EQ(doc["device"], Json::parse(R"({"manufacturer":"Korvane Labs","model":"SIM-PLANT 2",
                                           "protocol":"bacnet"})"));
  EXPECT_EQ(doc["meta"]["version"], "0.1.0");
  EXPECT_EQ(doc["meta"]["author"], "korvane scan --profile");
  EXPECT_TRUE(
      std::regex_match(doc["meta"]["generated"].get<std::string>(),
                       std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
      << doc["meta"]["generated"];
  EXPECT_EQ(doc["meta"]["partial"], true);

  const Json& points = doc["points"];
  // The inventory with the same faults has 46 objects, so three of them give no point.
  EXPECT_EQ(points.size(), 43u);  // every object with a present value
  // Keys come from the object names in lower case with underscores, such as Zone 10 Temp to
  // zone_10_temp. Where the name could not be read, as for av7, the address serves as the key and
  // the point has no name.
  const std::pair<const char*, const char*> expected[] = {
      {"room_temp", R"({"addr":"bacnet/av1","unit":"°C","name":"Room Temp"})"},
      {"pump", R"({"addr":"bacnet/av3","unit":"%"})"},
      {"av7", R"({"addr":"bacnet/av7","unit":"°C"})"},
      {"mode", R"({"addr":"bacnet/msv4","name":"Mode"})"},
      {"odd_unit", R"({"addr":"bacnet/ai4","unit":"unit-1000","name":"Odd Unit"})"},
      {"zone_10_temp", R"({"addr":"bacnet/ai10","unit":"°C","name":"Zone 10 Temp"})"},
  };
  for (const auto& [key, point] : expected) EXPECT_EQ(points[key], Json::parse(point)) << key;
  EXPECT_FALSE(points.contains("sixty_one"));  // no present value
  EXPECT_FALSE(points.contains("plant_controller"));
  // Keys come out in byte order.
  EXPECT_LT(r.out.find("\"av7\""), r.out.find("\"counter\""));
  // The order is checked in the raw output, since nlohmann::json sorts the members of an object it
  // parses and would hide a wrong order.
  EXPECT_LT(r.out.find("\"zone_10_temp\""), r.out.find("\"zone_11_temp\""));
}

// Two objects with the same name must not overwrite each other in the profile. The first keeps the
// plain key room_temp, and the second gets its address appended, room_temp_av2. Both keep the
// original name.
TEST(BacnetScan, ProfileKeysThatCollide) {
  // Without the element fault both "Room Temp" objects are listed.
  BACnetSim sim({"--file", plantFile});
  const ProcessResult r = korvane({"scan", "--profile", sim.uri(1234, "&pace=10ms")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["points"]["room_temp"],
            Json::parse(R"({"addr":"bacnet/av1","unit":"°C","name":"Room Temp"})"));
  EXPECT_EQ(doc["points"]["room_temp_av2"],
            Json::parse(R"({"addr":"bacnet/av2","unit":"°C","name":"Room Temp"})"));
  EXPECT_FALSE(doc["meta"].contains("partial"));
  // Checked as text to fix the indentation and the order of addr before unit, which the parsed
  // document does not show.
  EXPECT_THAT(
      r.out,
      HasSubstr(
          "\n    \"pump\": {\n      \"addr\": \"bacnet/av3\",\n      \"unit\": \"%\"\n    },\n"));
}

// The smallest possible inventory: the object list holds just the device object. It has no present
// value, so the row's value and units stay blank and the profile gets an empty points object,
// written on one line.
TEST(BacnetScan, DeviceWithOnlyItself) {
  BACnetSim sim({"--device", "77"});
  const std::string uri = sim.uri(77, "&pace=10ms");
  const ProcessResult table = korvane({"scan", uri});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "device 77: korvane korvane-sim bacnet\n"
            "TYPE     INST     NAME                                     VALUE            UNITS\n"
            "dev      77       korvane-sim                                               \n"
            "1 objects\n");
  const ProcessResult profile = korvane({"scan", uri, "--profile"});
  ASSERT_EQ(profile.status, 0) << profile.err;
  EXPECT_THAT(profile.out, HasSubstr("\n  \"points\": {}\n}\n"));
}

// The decoded value of each address cat reads, in order.
std::vector<std::string> decodedValues(const ProcessResult& r) {
  // Values are returned as JSON text, so a string keeps its quotes and an enumerated value is an
  // object with its name and number. An address that failed has no line on stdout and so no entry
  // here, which makes the result shorter than the list of addresses asked for.
  std::vector<std::string> values;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);)
    values.push_back(Json::parse(line)["decoded"]["value"].dump());
  return values;
}

// cat hands the device all its addresses at once: one ReadPropertyMultiple
// for as many as its APDU takes, each address with its own value or error;
// a device without the service is asked property by property.
TEST(BacnetCat, ReadsAllAddressesInFewRequests) {
  // Ten addresses but nine values: av99 does not exist, so its error goes to stderr and sets
  // status 1 while the other nine are still printed in the order given.
  const std::vector<std::string> addrs = {
      "bacnet/av1",       "bacnet/av1.name", "bacnet/av1.units", "bacnet/bi1",
      "bacnet/av99",      "bacnet/ao2",      "bacnet/msv4",      "bacnet/av1.status-flags",
      "bacnet/ai3.units", "bacnet/av12"};
  const std::vector<std::string> values = {"21.5",
                                           "\"Room Temp\"",
                                           R"({"name":"degrees-celsius","value":62})",
                                           R"({"name":"active","value":1})",
                                           "-42",
                                           "2",
                                           "[]",
                                           R"({"name":"cubic-meters-per-hour","value":135})",
                                           "\"ok\""};
  // The same output is expected in each case and only the traffic differs. With an APDU of 120
  // bytes the ten addresses need three requests. Without the service, the one ReadPropertyMultiple
  // is the attempt that is refused, and ten single reads follow, av99 included.
  const struct {
    std::vector<std::string> sim;
    size_t multiple, single;  // requests the device gets
  } cases[] = {
      {{}, 1, 0},
      {{"--max-apdu", "120"}, 3, 0},
      {{"--no-rpm"}, 1, addrs.size()},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--file", plantFile, "--log"};
    args.insert(args.end(), c.sim.begin(), c.sim.end());
    BACnetSim sim(args);
    std::vector<std::string> cat = {"cat", sim.uri(1234, "&pace=10ms")};
    cat.insert(cat.end(), addrs.begin(), addrs.end());
    const ProcessResult r = korvane(cat);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("bacnet/av99: read av99: bacnet error: class=object "
                                 "code=unknown-object"));
    EXPECT_EQ(decodedValues(r), values);
    size_t multiple = 0, single = 0;
    for (const SimRequest& req : sim.requests()) {
      multiple += req.kind == "read-property-multiple";
      single += req.kind == "read-property";
    }
    // The number of simulator arguments (0, 2 or 1) tells the three cases apart in a failure
    // message.
    EXPECT_EQ(multiple, c.multiple) << c.sim.size();
    EXPECT_EQ(single, c.single) << c.sim.size();
  }
}

// Commands at a priority and their relinquish, as the priority array and
// the present value show them; every write is read back.
TEST(BacnetSet, WritesAtAPriorityAndRelinquishes) {
  BACnetSim sim({"--file", plantFile, "--log"});
  const std::string uri = sim.uri(1234, "&pace=10ms");
  // The steps run in order against one simulator and build on each other. 30 written without a
  // priority lands in slot 16, so the read back still shows the 21.5 held at 8, and that
  // difference does not count as a failure. In the third step the flag stands between the
  // addresses yet applies to all three writes.
  const struct {
    std::vector<std::string> args;
    const char* out;
  } steps[] = {
      {{"bacnet/ao1=21.5", "--priority", "8"}, "OK bacnet/ao1 = 21.5 (read back: 21.5)\n"},
      // The lowest priority loses to 8, and no priority is the lowest.
      {{"bacnet/ao1=30"}, "OK bacnet/ao1 = 30 (read back: 21.5)\n"},
      {{"bacnet/bo1=active", "--priority", "1", "bacnet/msv4=3", "bacnet/av1.name=Zone 1"},
       "OK bacnet/bo1 = active (read back: active)\n"
       "OK bacnet/msv4 = 3 (read back: 3)\n"
       "OK bacnet/av1.name = Zone 1 (read back: Zone 1)\n"},
  };
  for (const auto& step : steps) {
    std::vector<std::string> args = {"set", uri};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const ProcessResult r = korvane(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, step.out);
  }
  // Seven empty slots fill 1 to 7 and seven more fill 9 to 15, so with slots 8 and 16 the array
  // has its 16 entries.
  const std::string nulls7 = "null,null,null,null,null,null,null";
  // Index 0 of a BACnet array is its length, hence 16, and the elements count from 1. Property 87
  // is the priority array given by its number, so 87[16] reads the same slot that the
  // unprioritised write filled.
  const ProcessResult array = korvane(
      {"cat", uri, "bacnet/ao1.priority-array", "bacnet/ao1.priority-array[8]", "bacnet/ao1.87[16]",
       "bacnet/bo1.priority-array[1]", "bacnet/ao1.priority-array[0]"});
  ASSERT_EQ(array.status, 0) << array.err;
  EXPECT_THAT(decodedValues(array),
              ::testing::ElementsAre("[" + nulls7 + ",21.5," + nulls7 + ",30]", "21.5", "30",
                                     R"({"name":"active","value":1})", "16"));

  // Relinquished at 8, then at 16: the relinquish default remains.
  const ProcessResult at8 = korvane({"set", uri, "bacnet/ao1=null", "--priority", "8"});
  EXPECT_EQ(at8.out, "OK bacnet/ao1 = null (read back: 30)\n") << at8.err;
  // With slot 16 released too, no command is left and the value falls back to 37.5, the object's
  // relinquish default.
  const ProcessResult at16 = korvane({"set", uri, "bacnet/ao1=null"});
  EXPECT_EQ(at16.out, "OK bacnet/ao1 = null (read back: 37.5)\n") << at16.err;
  const ProcessResult empty = korvane({"cat", uri, "bacnet/ao1.priority-array"});
  EXPECT_THAT(decodedValues(empty),
              ::testing::ElementsAre("[" + nulls7 + ",null," + nulls7 + ",null]"));

  // Seven writes, one request each and in the order of the commands. The log shows -1 where the
  // request carried no priority, which proves that set leaves the field out and lets the device
  // choose the lowest.
  std::vector<std::string> priorities;
  for (const SimRequest& req : sim.requests()) {
    if (req.kind == "write-property") priorities.push_back(req.fields.at("priority"));
  }
  EXPECT_THAT(priorities, ::testing::ElementsAre("8", "-1", "1", "1", "1", "8", "-1"));
}

// The refusals come from three places: the device's own error, a value that does not parse for the
// object's datatype, and a flag outside its range. The first two end with status 1, the last with
// 2 as a usage error.
TEST(BacnetSet, RefusalsAreNamed) {
  BACnetSim sim({"--file", plantFile});
  const std::string uri = sim.uri(1234, "&pace=10ms&timeout=200ms");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"bacnet/ai1=3"},
       1,
       "korvane: set: write bacnet/ai1: bacnet error: class=property code=write-access-denied\n"},
      {{"bacnet/msv4=0"},
       1,
       "korvane: set: write bacnet/msv4: bacnet error: class=property code=value-out-of-range\n"},
      {{"bacnet/av99=1"},
       1,
       "korvane: set: write bacnet/av99: bacnet error: class=object code=unknown-object\n"},
      {{"bacnet/av1=real:x"},
       1,
       "korvane: set: write bacnet/av1: invalid value \"x\" (a number, e.g. 21.5)\n"},
      {{"bacnet/bo1=2"},
       1,
       "korvane: set: write bacnet/bo1: invalid value \"2\" (active or inactive)\n"},
      {{"bacnet/61:1=3"},
       1,
       "korvane: set: write bacnet/61:1: the datatype of this property is not known here: give "
       "it with the value (real:21.5, double:21.5, unsigned:3, signed:-1, enum:1, bool:true, "
       "string:text or null)\n"},
      {{"bacnet/ao1=1", "--priority", "17"},
       2,
       "korvane: set: invalid --priority 17 (must be 1-16)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"set", uri};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = korvane(args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    // Just the start of stderr is compared, so text may follow the message.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // No server is needed at this address: the expected result is a usage error naming the scheme,
  // not a failed connection.
  const ProcessResult modbus =
      korvane({"set", "modbus+tcp://127.0.0.1:1?unit=1", "holding/1=1", "--priority", "8"});
  EXPECT_EQ(modbus.status, 2);
  EXPECT_THAT(modbus.err, HasSubstr("--priority is for BACnet writes (got modbus+tcp)"));
}

// Devices behind a router, reached through it by their instance alone
// (the route from their I-Am) or by the route the URI gives; the router's
// own device stays the router's.
TEST(BacnetRouted, ReachedByInstanceOrByRoute) {
  // One process at one address plays all four devices: 1234 itself, and 1235 to 1237 on network 5
  // with MACs 1 to 3. The instance in the URI, or the route, decides which of them answers, and
  // the device name in the reply shows that it was the right one.
  BACnetSim router({"--device", "1234", "--objects", "2", "--routed", "3", "--log"});
  const struct {
    uint32_t device;
    const char* route;
    const char* name;
  } cases[] = {
      {1236, "", "Routed 2"},
      {1235, "&dnet=5&dadr=1", "Routed 1"},
      {1234, "", "korvane-sim"},
  };
  for (const auto& c : cases) {
    const std::string uri = router.uri(c.device, std::string("&pace=10ms") + c.route);
    const ProcessResult r =
        korvane({"cat", uri, "bacnet/dev" + std::to_string(c.device) + ".name", "bacnet/av2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(decodedValues(r), ::testing::ElementsAre(std::string("\"") + c.name + "\"", "2.5"));
  }
  // A write and a scan must follow the route as well as a plain read does. The three objects are
  // the device itself and the two from --objects.
  const ProcessResult set = korvane({"set", router.uri(1237, "&pace=10ms"), "bacnet/av1=7"});
  EXPECT_EQ(set.out, "OK bacnet/av1 = 7 (read back: 7)\n") << set.err;
  const ProcessResult scan = korvane({"scan", router.uri(1236, "&pace=10ms")});
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_THAT(scan.out, HasSubstr("dev      1236     Routed 2"));
  EXPECT_THAT(scan.out, HasSubstr("\n3 objects\n"));

  // A route with no device behind it.
  const std::string nowhere = router.uri(1235, "&pace=10ms&timeout=50ms&retries=0&dnet=5&dadr=9");
  // MACs 1 to 3 exist and 9 does not. The short timeout without retries keeps this wait brief.
  const ProcessResult lost = korvane({"cat", nowhere, "bacnet/av1"});
  EXPECT_EQ(lost.status, 1);
  EXPECT_THAT(lost.err, HasSubstr("no answer from BACnet device 1235"));
}

// Without device= the scan lists every device that answers a Who-Is: the
// router's own and those behind it, with their route and names.
TEST(BacnetFindDevices, ListsEveryDeviceHeard) {
  BACnetSim router({"--device", "1234", "--objects", "1", "--routed", "3", "--log"});
  const std::string uri = "bacnet+ip://" + router.address + "?pace=10ms";
  const ProcessResult table = korvane({"scan", uri, "--listen", "300ms"});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::string port = router.address;
  // The port differs from run to run, so the address is padded by format to its 21 columns. The
  // router's own row leaves NETWORK and MAC blank at full width, because that device is reached
  // directly.
  EXPECT_EQ(
      table.out,
      "DEVICE   ADDRESS               NETWORK MAC               VENDOR APDU  SEGMENTATION  "
      "     NAME / MODEL / VENDOR\n" +
          fmt::format("1234     {:<21} {:<7} {:<17} 999    1476  no-segmentation    "
                      "korvane-sim / korvane-sim bacnet / korvane\n",
                      port, "", "") +
          fmt::format("1235     {:<21} 5       1                 999    1476  no-segmentation "
                      "   Routed 1 / korvane-sim bacnet / korvane\n",
                      port) +
          fmt::format("1236     {:<21} 5       2                 999    1476  no-segmentation "
                      "   Routed 2 / korvane-sim bacnet / korvane\n",
                      port) +
          fmt::format("1237     {:<21} 5       3                 999    1476  no-segmentation "
                      "   Routed 3 / korvane-sim bacnet / korvane\n",
                      port) +
          "4 devices\n");

  // A range asks for fewer; one ReadPropertyMultiple per device names it.
  const ProcessResult json =
      korvane({"scan", uri + "&device=1235-1236", "--listen", "300ms", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const Json doc = Json::parse(json.out);
  ASSERT_EQ(doc["devices"].size(), 2u);
  EXPECT_EQ(doc["devices"][0]["instance"], 1236 - 1);
  EXPECT_EQ(doc["devices"][1]["network"], 5);
  EXPECT_EQ(doc["devices"][1]["mac"], "2");
  EXPECT_EQ(doc["devices"][1]["name"], "Routed 2");
  // The notes member is left out when there is nothing to report.
  EXPECT_FALSE(doc.contains("notes"));
  // The log covers both scans, as they used the same simulator: one Who-Is each, then one naming
  // request for each of the four devices in the first scan and the two in the second.
  size_t whoIs = 0, named = 0;
  for (const SimRequest& r : router.requests()) {
    whoIs += r.kind == "who-is";
    named += r.kind == "read-property-multiple";
  }
  EXPECT_EQ(whoIs, 2u);
  EXPECT_EQ(named, 4u + 2u);
}

// A flood of I-Ams, one instance from two places and devices that answer
// nothing else: each device listed once, the rest counted in notes.
TEST(BacnetFindDevices, AFloodIsListedOnceAndCounted) {
  // The simulator's own device announces itself as 1235, the instance that the routed device also
  // has, which makes the duplicate. The short timeout without retries limits the time spent on
  // flooded devices that never give a name.
  BACnetSim sim(
      {"--device", "1234", "--routed", "1", "--iam-instance", "1235", "--iam-flood", "400"});
  const ProcessResult r =
      korvane({"scan", "bacnet+ip://" + sim.address + "?pace=10ms&timeout=20ms&retries=0",
               "--listen", "500ms", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = Json::parse(r.out);
  std::set<int> instances;
  for (const Json& d : doc["devices"]) {
    // Insert reports false for an instance already in the set, so a device listed twice fails here
    // and its entry is printed.
    EXPECT_TRUE(instances.insert(d["instance"].get<int>()).second) << d.dump();
  }
  EXPECT_TRUE(instances.contains(1235));
  EXPECT_GT(instances.size(), 100u);  // loopback keeps most of them
  std::string notes;
  for (const Json& n : doc["notes"]) notes += n.get<std::string>() + "\n";
  EXPECT_THAT(notes, HasSubstr("device 1235 answered from another address too"));
  EXPECT_THAT(notes, HasSubstr("names not read for "));
  // After three silent devices on network 9 the scan stops asking the rest for their names.
  // Otherwise hundreds of them would each cost a full timeout.
  EXPECT_THAT(notes, HasSubstr(" network 9: 3 before them did not answer"));
}

// A foreign device registers with the BBMD, renews before its time to live
// ends, and hears the devices of the BBMD's network through it; a BBMD
// that refuses it is named.
TEST(BacnetFindDevices, ThroughABBMDAsAForeignDevice) {
  BACnetSim bbmd({"--device", "1234", "--objects", "1", "--routed", "1", "--bbmd", "--log"});
  // The host itself is no device: only what the BBMD forwards is heard.
  const std::string uri = "bacnet+ip://127.0.0.1:1?pace=10ms&ttl=1s&bbmd=" + bbmd.address;
  // The listening window of 1200ms is longer than the time to live of 1s, so the registration has
  // to be renewed before the scan ends.
  const ProcessResult r = korvane({"scan", uri, "--listen", "1200ms", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json doc = Json::parse(r.out);
  ASSERT_EQ(doc["devices"].size(), 2u);
  EXPECT_EQ(doc["devices"][0]["address"], bbmd.address);  // forwarded from the device's address
  EXPECT_EQ(doc["devices"][1]["name"], "Routed 1");
  // Registrations and distributed broadcasts are kept in order of arrival. The registration must
  // come first, because the BBMD forwards broadcasts for a device it has registered.
  std::vector<std::string> link;
  for (const SimRequest& req : bbmd.requests()) {
    if (req.kind == "register-foreign-device")
      link.push_back("register ttl=" + req.fields.at("ttl"));
    if (req.kind == "distribute-broadcast") link.push_back("distribute " + req.reply());
  }
  // More renewals may follow, so three is a minimum. The assertion also stops the test before the
  // indexing below could run past the end.
  ASSERT_GE(link.size(), 3u);
  EXPECT_EQ(link[0], "register ttl=1");
  EXPECT_EQ(link[1], "distribute forwarded");
  EXPECT_EQ(link[2], "register ttl=1");  // renewed within the window

  BACnetSim refusing({"--bbmd-nak"});
  const ProcessResult nak =
      korvane({"scan", "bacnet+ip://127.0.0.1:1?timeout=200ms&bbmd=" + refusing.address});
  EXPECT_EQ(nak.status, 1);
  EXPECT_EQ(nak.err, "korvane: scan: register with BBMD " + refusing.address +
                         ": refused (BVLC-Result 0x0030; the BBMD takes no foreign devices, or "
                         "not this one)\n");
}

// cat finds its device through the BBMD too: a device that answers Who-Is
// only by broadcast is heard in the BBMD's forward.
TEST(BacnetCat, ThroughABBMDAsAForeignDevice) {
  // One process is both the BBMD and the device looked for, so its address appears twice in the
  // URI. The log is what shows that the search went through the BBMD, since the value alone would
  // not.
  BACnetSim sim({"--device", "1234", "--objects", "1", "--bbmd", "--iam-broadcast", "--log"});
  const ProcessResult r =
      korvane({"cat", sim.uri(1234, "&pace=10ms&bbmd=" + sim.address), "bacnet/av1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(decodedValues(r), ::testing::ElementsAre("1.5"));
  std::vector<std::string> kinds;
  for (const SimRequest& req : sim.requests()) kinds.push_back(req.kind);
  EXPECT_THAT(kinds, ::testing::Contains("register-foreign-device"));
  EXPECT_THAT(kinds, ::testing::Contains("distribute-broadcast"));

  BACnetSim refusing({"--bbmd-nak"});
  const ProcessResult nak =
      korvane({"cat", refusing.uri(1, "&timeout=200ms&bbmd=" + refusing.address), "bacnet/av1"});
  EXPECT_EQ(nak.status, 1);
  EXPECT_THAT(nak.err, HasSubstr("register with BBMD " + refusing.address + ": refused"));
}

// A device that goes silent, or whose port starts refusing, ends the scan
// after that one request: what was found is printed, and the reason.
TEST(BacnetScan, ADeviceThatStopsAnsweringEndsTheScan) {
  // With --no-rpm each property costs a request of its own, so a fault after 20 requests falls
  // inside the walk, when av1 has been read but much of the plant has not.
  const struct {
    const char* fault;
    const char* reason;
    // Three silent entries are the three attempts of a single request, which shows that the scan
    // did not go on to the next object. A simulator that has exited logs nothing, hence 0.
    size_t unanswered;  // requests the simulator logged without answering
  } cases[] = {
      {"--silent-after", "no response after 3 attempts (timeout 100ms, paced): timeout", 3},
      {"--exit-after", "connection refused", 0},
  };
  for (const auto& c : cases) {
    BACnetSim sim({"--file", plantFile, "--no-rpm", "--log", c.fault, "20"});
    const ProcessResult r = korvane({"scan", sim.uri(1234, "&pace=10ms&timeout=100ms")});
    EXPECT_EQ(r.status, 1) << c.fault;
    EXPECT_THAT(r.out, HasSubstr("av       1        Room Temp"));
    // Where the walk stops is not fixed here. The count in the message is captured and must match
    // the last line of the table, so the two outputs agree with each other.
    const std::regex stopped(
        "korvane: scan: discover: stopped after ([0-9]+) objects: [a-z0-9]+ [a-z-]+: (.*)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m, stopped)) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\n" + m[1].str() + " objects\n"));
    EXPECT_THAT(m[2].str(), HasSubstr(c.reason));
    size_t unanswered = 0;
    for (const SimRequest& req : sim.requests()) unanswered += req.reply() == "silent";
    EXPECT_EQ(unanswered, c.unanswered) << c.fault;
  }
}

TEST(BacnetScan, Failures) {
  // The device is 1234 but its I-Am says 99, so korvane must stop at open before reading values.
  // The second simulator fails element 0 of the object list, the count, without which the walk
  // cannot begin. Unlike a fault in a later element, this ends the scan with status 1 and no JSON
  // at all.
  BACnetSim wrong({"--device", "1234", "--iam-instance", "99"});
  const std::string wrongURI = wrong.uri(1234, "&pace=10ms");
  BACnetSim noCount({"--error", "dev1.object-list[0]=2:32"});
  const std::string noCountURI = noCount.uri(1, "&pace=10ms&retries=0");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"scan", wrongURI},
       1,
       "korvane: scan: open " + wrongURI +
           ": device instance mismatch: URI says device=1234, I-Am reports 99 — refusing to read "
           "the wrong device\n"},
      {{"scan", noCountURI, "--json"},
       1,
       "korvane: scan: discover: read object-list count: bacnet error: "
       "class=property code=unknown-property\n"},
      {{"scan", "bacnet+ip://127.0.0.1:1?device=1&pace=1ms"},
       1,
       "korvane: scan: open bacnet+ip://127.0.0.1:1?device=1&pace=1ms: pace 1ms below minimum "
       "10ms — unpaced requests overload devices (spec KORVANE-0013)\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = korvane(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    // The whole of stderr is compared, and stdout must be empty, so none of these failures prints
    // part of an inventory.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // The surplus argument is reported before the device matters: the result is the usage text and
  // status 2, not the instance mismatch this URI gives above.
  const ProcessResult usage = korvane({"scan", wrongURI, "extra"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.err, HasSubstr("Usage: korvane scan <bacnet-uri> [flags]\n"));
  EXPECT_THAT(usage.err, HasSubstr("requires exactly one bacnet+ip URI"));
}

}  // namespace
}  // namespace korvane::test
