/*
 * Checks how the poll log thins out repeated warnings and keeps lines whole across threads. Warn,
 * Ok and Forget share a state per subject: a warning opens it, repeats are counted in it, and Ok
 * or Forget ends it. A settable clock stands in for waiting an hour.
 */
#include "poll/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvane::poll {
namespace {

using namespace std::chrono_literals;

// The log reads `now` through the captured `this` on each call, so a test moves time by changing
// the field.
struct Clocked {
  TimePoint now = TimePoint(1000h);
  std::ostringstream out;
  Log log{out, [this] { return now; }};
};

// Warnings come at 0, 20, 40 and twice at 60 minutes. The fourth is written with the 3 repeats
// since the first; the fifth stays silent but counts towards the 5 failures.
TEST(Log, AWarningRepeatedEveryCycleIsWrittenOnceAnHourWithItsCountAndWhenItClears) {
  Clocked c;
  const std::string down = "korvane poll: read u holding/0: timeout\n";
  for (int i = 0; i < 3; ++i) {
    c.log.Warn("read u holding/0", down);
    c.now += 20min;
  }
  EXPECT_EQ(c.out.str(), down);
  c.log.Warn("read u holding/0", down);  // an hour after it was written
  c.log.Warn("read u holding/0", down);
  EXPECT_EQ(c.out.str(), down +
                             "korvane poll: read u holding/0: timeout (repeated 3 times in the "
                             "last hour)\n");
  c.log.Ok("read u holding/0");
  c.log.Ok("read u holding/0");  // already well: nothing more
  EXPECT_EQ(c.out.str(), down +
                             "korvane poll: read u holding/0: timeout (repeated 3 times in the "
                             "last hour)\n"
                             "korvane poll: read u holding/0: ok again after 5 failures\n");
}

TEST(Log, AChangedTextIsWrittenAtOnceSubjectsAreApart) {
  Clocked c;
  c.log.Warn("read u holding/0", "korvane poll: read u holding/0: timeout\n");
  c.log.Warn("read u holding/1", "korvane poll: read u holding/1: timeout\n");
  c.log.Warn("read u holding/0", "korvane poll: read u holding/0: connection refused\n");
  c.log.Warn("read u holding/0", "korvane poll: read u holding/0: connection refused\n");
  // Forget drops the subject without a line, so the Ok after it has no failure to report.
  c.log.Forget("read u holding/1");
  c.log.Ok("read u holding/1");
  EXPECT_EQ(c.out.str(),
            "korvane poll: read u holding/0: timeout\n"
            "korvane poll: read u holding/1: timeout\n"
            "korvane poll: read u holding/0: connection refused\n");
}

TEST(Log, LinesFromManyThreadsStayWhole) {
  std::ostringstream out;
  Log log(out);
  const std::string line = "korvane poll: " + std::string(200, 'x') + "\n";
  {
    // Leaving this scope joins the threads, so the text is read only after the last write.
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < 200; ++i) log.Write(line);
      });
    }
  }
  std::istringstream in(out.str());
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines) ASSERT_EQ(l + "\n", line);
  // Catches lost lines, which the comparison above can't see: 4 threads of 200 make 800.
  EXPECT_EQ(lines, 800);
}

}  // namespace
}  // namespace korvane::poll
