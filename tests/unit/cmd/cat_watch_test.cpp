// cat --watch in-process: each round on the same client, a terminal's table
// redrawn with the changed values marked, a failed read in its row while
// the watch goes on, and Ctrl-C (here raised by the client on its third
// read) ending it with success.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "cmd/commands.hpp"

namespace korvane::cmd {
namespace {

using ::testing::HasSubstr;

// holding/0 counts up, holding/1 stays at 7, and the second round of
// holding/1 fails; the third round's first read sends us SIGINT.
struct Counts {
  int reads = 0, opens = 0;
};

struct CountingClient : proto::Client {
  explicit CountingClient(Counts& counts) : n(counts) {}
  Counts& n;
  Result<> Close() override { return {}; }
  Result<> Open(const Context&, const proto::DeviceURI&) override {
    ++n.opens;
    return {};
  }
  Result<std::vector<proto::Value>> Read(const Context&,
                                         std::span<const proto::ReadSpec> specs) override {
    const int round = n.reads++ / 2;
    if (round == 2) ::kill(::getpid(), SIGINT);
    const proto::ReadSpec& spec = specs[0];
    if (spec.Addr == 1 && round == 1) return fail(Error("no answer from unit 1"));
    const int64_t value = spec.Addr == 0 ? 10 + round : 7;
    return std::vector{proto::Value{
        .Spec = spec, .Bytes = {0, static_cast<uint8_t>(value)}, .Decoded = value, .TS = {}}};
  }
  Result<> Write(const Context&, const proto::ReadSpec&, std::string_view) override { return {}; }
};

struct Watched {
  Result<> result;
  std::string out, err;
  Counts counts;
};

Watched watch(std::vector<std::string> extra, cli::Terminal terminal) {
  Counts counts;
  const ClientScheme schemes[] = {
      {"modbus+tcp", [&counts] { return std::make_unique<CountingClient>(counts); }}};
  std::vector<std::string> args = {"modbus+tcp://h", "holding/0", "holding/1", "--watch", "100ms"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::ostringstream out, err;
  auto result = runCat(args, {.out = out, .err = err, .outTerminal = terminal}, schemes);
  return {std::move(result), out.str(), err.str(), counts};
}

TEST(CatWatch, ATerminalsTableIsRedrawnWithTheChangesMarked) {
  const Watched w = watch({"--format", "table"}, {.isTerminal = true, .columns = 100});
  ASSERT_TRUE(w.result) << w.result.error().message();
  EXPECT_EQ(w.counts.opens, 1) << "one client for every round";
  // Two rounds drawn; the third was cut short by Ctrl-C.
  std::vector<std::string> frames;
  for (size_t at = w.out.find("\x1b[H\x1b[J"); at != std::string::npos;) {
    const size_t next = w.out.find("\x1b[H\x1b[J", at + 1);
    frames.push_back(w.out.substr(at + 6, next == std::string::npos ? next : next - at - 6));
    at = next;
  }
  ASSERT_EQ(frames.size(), 2u) << w.out;
  EXPECT_THAT(frames[0], HasSubstr("Every 100ms: korvane cat 'modbus+tcp://h'    "));
  EXPECT_THAT(frames[0], HasSubstr("\n\n  address    format  value  raw\n"
                                   "  holding/0          10     00 0a\n"
                                   "  holding/1          7      00 07\n"));
  EXPECT_THAT(frames[1], HasSubstr("\n\n   address    format  value                         raw\n"
                                   "*  holding/0          11                            00 0b\n"
                                   "*  holding/1          error: no answer from unit 1\n"));
  EXPECT_EQ(w.err, "");
}

TEST(CatWatch, ElsewhereEveryRoundFollowsTheOneBefore) {
  const cli::Terminal pipe{};
  const Watched csv = watch({"--format", "csv"}, pipe);
  ASSERT_TRUE(csv.result) << csv.result.error().message();
  EXPECT_THAT(csv.out, ::testing::StartsWith("time,address,format,value,raw\r\n"));
  EXPECT_THAT(csv.out, HasSubstr(",holding/0,,10,00 0a\r\n"));
  EXPECT_THAT(csv.out, HasSubstr(",holding/1,,error: no answer from unit 1,\r\n"));
  EXPECT_EQ(csv.out.find("time,", 1), std::string::npos) << "one header";

  const Watched json = watch({}, pipe);
  ASSERT_TRUE(json.result) << json.result.error().message();
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 3) << json.out;
  EXPECT_EQ(json.err, "korvane: cat: read holding/1: no answer from unit 1\n");
}

}  // namespace
}  // namespace korvane::cmd
