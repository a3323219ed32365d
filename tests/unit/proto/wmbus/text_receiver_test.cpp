#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "proto/wmbus/receiver.hpp"

namespace korvane::wmbus {
namespace {

TEST(TextReceiver, HexLinesAndRtlWMBusLinesAndWhatIsNoTelegram) {
  const auto path =
      std::filesystem::temp_directory_path() / ("korvane-telegrams-" + std::to_string(::getpid()));
  std::ofstream(path)
      << "# heard at the plant room door\n"
      << "0E 44 2D 2C 78 56 34 12 1B 07 78 02 FD 17 00\n"
      << "\n"
      << "T1;1;1;2027-01-03 06:00:00.000;-71;-70;12345678;0x0E442D2C785634121B077802FD1700\n"
      << "C1;0;1;2027-01-03 06:00:01.000;-71;-70;12345678;0x0E442D2C785634121B077802FD1700\n"
      << "0E442D2C7856341\n"                // an odd digit out
      << std::string(5000, 'A') << "\n"     // no telegram is that long
      << "0e442d2c785634121b077802fd1700";  // the last line without its end
  auto r = OpenTextReceiver(path.string());
  ASSERT_TRUE(r) << r.error().message();
  std::vector<Heard> heard;
  for (;;) {
    auto next = (*r)->Next(Context::background().withTimeout(std::chrono::seconds(5)));
    ASSERT_TRUE(next) << next.error().message();
    if (!*next) break;
    heard.push_back(std::move(**next));
  }
  std::filesystem::remove(path);
  ASSERT_EQ(heard.size(), 3u);
  for (const Heard& h : heard) {
    EXPECT_EQ(h.Bytes.size(), 15u);
    EXPECT_EQ(h.Bytes[1], 0x44);
  }
  EXPECT_EQ(heard[1].Mode, "T1");
  EXPECT_EQ(heard[1].RSSI, -71);
  EXPECT_EQ(heard[0].Mode, "");
  EXPECT_FALSE(heard[0].RSSI);
  // The line whose CRCs failed, the odd one and the endless one.
  EXPECT_EQ((*r)->Rejected(), 3u);
  EXPECT_TRUE((*r)->Finite());

  // A pipe (rtl_wmbus | korvane ...) is listened to, not read to an end.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const auto pipe = OpenTextReceiver("/proc/self/fd/" + std::to_string(fds[0]));
  ASSERT_TRUE(pipe) << pipe.error().message();
  EXPECT_FALSE((*pipe)->Finite());
  ::close(fds[0]);
  ::close(fds[1]);

  const auto missing = OpenTextReceiver("/nonexistent/telegrams");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open /nonexistent/telegrams: no such file or directory");
}

}  // namespace
}  // namespace korvane::wmbus
