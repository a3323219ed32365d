/*
 * Publishes JSON messages to a dry-run publisher that writes into two string streams, then
 * compares the text it produced. A payload with a non-null "value" becomes a row of one table, and
 * any other payload becomes a line of its own. The table stands after those lines, however the
 * messages were interleaved, so the output is compared after Flush. The last test publishes from
 * four threads at once and counts the lines.
 */
#include "poll/dry_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvane::poll {
namespace {

// The streams are declared before the publisher because it is built on them; members are destroyed
// in reverse order, so they also outlive it.
struct DryRun {
  std::ostringstream out, err;
  DryRunPublisher pub{out, err};
};

TEST(DryRunPublisher, ValuesBecomeRowsEverythingElseRawLines) {
  DryRun d;
  const std::vector<std::pair<std::string, std::string>> published = {
      {"p/5", R"({"online":true,"addr":5,"ts":"t"})"},
      {"meters.ttyUSB0.5.energy", R"({"value":12345678,"unit":"kWh","dimensions":"","addr":5})"},
      {"site/h", R"([{"spec":{"kind":"holding","addr":0},"bytes":"","ts":"t"}])"},
      {"volume", R"({"value":123.45,"unit":"m³/h","dimensions":"","addr":250})"},
      {"meters/ttyUSB0/5/flow", R"({"value":2.5,"unit":"m³/h","dimensions":"","addr":5})"},
      {"a.tiny", R"({"value":0.00001,"unit":"","dimensions":"","addr":1})"},
      {"a.small", R"({"value":0.0001,"unit":"°C","dimensions":"","addr":1})"},
      {"a.text", R"({"value":"x","unit":"","dimensions":"","addr":1})"},
      {"a.null", R"({"value":null,"addr":1})"},
  };
  for (const auto& [subject, payload] : published)
    ASSERT_TRUE(d.pub.Publish(subject, payload, Retain::no));
  d.pub.Flush();
  // The key is the last part of the subject, whether split by dots or slashes. Columns are padded
  // by characters, not bytes, so "m³/h" lines up with "kWh". A text value still gets a row,
  // showing 0, while a null one is a raw line.
  EXPECT_EQ(d.out.str(),
            "p/5 {\"online\":true,\"addr\":5,\"ts\":\"t\"}\n"
            "site/h [{\"spec\":{\"kind\":\"holding\",\"addr\":0},\"bytes\":\"\",\"ts\":\"t\"}]\n"
            "a.null {\"value\":null,\"addr\":1}\n"
            "+------+--------+---------------+-------+\n"
            "| Addr | Key    |         Value | Unit  |\n"
            "+------+--------+---------------+-------+\n"
            "|    5 | energy | 1.2345678e+07 | kWh   |\n"
            "|  250 | volume |        123.45 | m³/h  |\n"
            "|    5 | flow   |           2.5 | m³/h  |\n"
            "|    1 | tiny   |         1e-05 |       |\n"
            "|    1 | small  |        0.0001 | °C    |\n"
            "|    1 | text   |             0 |       |\n"
            "+------+--------+---------------+-------+\n");
  EXPECT_EQ(d.err.str(), "");
}

TEST(DryRunPublisher, NothingPublished) {
  DryRun d;
  d.pub.Flush();
  EXPECT_EQ(d.out.str(), "");
  // The notice goes to the error stream, so the regular output stays empty.
  EXPECT_EQ(d.err.str(), "No messages published.\n");
}

TEST(DryRunPublisher, PublishFromSeveralThreads) {
  DryRun d;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&d] {
      for (int i = 0; i < 250; ++i)
        EXPECT_TRUE(d.pub.Publish("s", R"({"online":true,"addr":1})", Retain::yes));
    });
  }
  // All publishers must have finished before the flush, or the count below would vary.
  for (auto& t : threads) t.join();
  d.pub.Flush();
  const std::string out = d.out.str();
  // Four threads times 250 messages make 1000 lines. The payload has no "value", so no table adds
  // newlines of its own.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1000);
}

}  // namespace
}  // namespace korvane::poll
