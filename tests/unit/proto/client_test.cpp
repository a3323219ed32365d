/*
 * Checks how read requests and decoded values are written as JSON and text, and how ReadBatch
 * carries a list of addresses through retries, pauses and reconnects. The batch tests run the real
 * ReadBatch on a scripted client that takes its answers from a queue and logs its calls. Sleeps
 * and retry callbacks are recorded or ignored through the plan, so the expected order can be
 * compared without waiting.
 */
#include "proto/client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <optional>

#include "platform/fd.hpp"

namespace korvane::proto {
namespace {

// Takes value() of the written JSON, so it suits only values that JSON can hold; the NaN check
// further down calls json::write itself.
std::string compact(const Decoded& d) {
  return json::write([&d](json::Writer& w) { writeDecoded(w, d); }).value();
}

// The address is written even when it is 0, since 0 is a real address; a count of 0 and empty
// strings are left out.
TEST(ReadSpec, JSONLeavesOutUnsetFields) {
  const std::pair<ReadSpec, std::string> cases[] = {
      {{.Kind = "holding"}, R"({"kind":"holding","addr":0})"},
      {{.Kind = "holding", .Addr = 7, .Count = 4, .Format = "F32BE"},
       R"({"kind":"holding","addr":7,"count":4,"format":"F32BE"})"},
      {{.Kind = "mbus", .Addr = 253, .Format = "ud2", .Secondary = "12345678.FFFF.FF.FF"},
       R"({"kind":"mbus","addr":253,"format":"ud2","secondary":"12345678.FFFF.FF.FF"})"},
      {{.Kind = "bacnet", .Object = "av53.pv"}, R"({"kind":"bacnet","addr":0,"object":"av53.pv"})"},
  };
  for (const auto& [spec, want] : cases) EXPECT_EQ(json::write(spec).value(), want);
}

// Unlike the JSON, the text form keeps a place for unset fields: empty strings still get their
// separating spaces, which is why spaces double up or stand before the brace.
TEST(ReadSpec, TextIsTheRecordForm) {
  EXPECT_EQ((ReadSpec{.Kind = "holding", .Format = "f32be"}).text(), "{holding 0 0 f32be  }");
  EXPECT_EQ((ReadSpec{.Kind = "mbus", .Addr = 253, .Count = 2, .Secondary = "1.FFFF.FF.FF"}).text(),
            "{mbus 253 2  1.FFFF.FF.FF }");
}

// Its JSON and text differ on purpose, so a mix-up of the two paths shows in the test.
struct Frame : DecodedObject {
  void writeJSON(json::Writer& w) const override {
    w.beginObject();
    w.member("id", 7);
    w.endObject();
  }
  std::string text() const override { return "{7}"; }
};

// Booleans, strings and objects have no number. A float prints in its own shortest form, 20.1,
// though widening it to double gives a slightly different value than 0.1-style doubles would; the
// largest uint64 keeps all digits as text but is rounded as a double.
TEST(Decoded, JSONTextAndNumber) {
  struct Case {
    Decoded decoded;
    std::string json, text;
    std::optional<double> number;
  };
  const Case cases[] = {
      {std::monostate{}, "null", "<nil>", std::nullopt},
      {true, "true", "true", std::nullopt},
      {int64_t{-5}, "-5", "-5", -5.0},
      {uint64_t{18446744073709551615u}, "18446744073709551615", "18446744073709551615",
       18446744073709551615.0},
      {20.1f, "20.1", "20.1", static_cast<double>(20.1f)},
      {1e21, "1e+21", "1e+21", 1e21},
      {0.1, "0.1", "0.1", 0.1},
      {std::string("dev1234"), "\"dev1234\"", "dev1234", std::nullopt},
      {std::make_shared<const Frame>(), R"({"id":7})", "{7}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(c.decoded), c.json) << c.text;
    EXPECT_EQ(decodedText(c.decoded), c.text);
    EXPECT_EQ(decodedFloat(c.decoded), c.number) << c.text;
  }
}

TEST(Decoded, NonFiniteFloatsKeepTheirTextAndNumber) {
  const Decoded nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(decodedText(nan), "NaN");
  // NaN never equals itself, so EXPECT_EQ could not be used here.
  EXPECT_TRUE(std::isnan(*decodedFloat(nan)));
  EXPECT_EQ(decodedText(Decoded(-std::numeric_limits<double>::infinity())), "-Inf");
  EXPECT_FALSE(json::write([&nan](json::Writer& w) { writeDecoded(w, nan); }));  // JSON has no NaN
}

// Answers each Read from a queue of results and records the calls.
class QueueClient : public Client {
 public:
  // Each Read takes the front entry without checking for an empty queue, so a test must queue one
  // answer for each Read it expects.
  std::deque<Result<std::vector<Value>>> answers;
  std::vector<std::string> calls;
  std::optional<Error> openError;

  Result<> Close() override {
    calls.emplace_back("close");
    return {};
  }
  Result<> Open(const Context&, const DeviceURI& uri) override {
    calls.push_back("open " + uri.Text());
    if (openError) return fail(*openError);
    return {};
  }
  Result<std::vector<Value>> Read(const Context& ctx, std::span<const ReadSpec> specs) override {
    // Only the remaining time tells which limit applied: the plan below allows 900 ms, so more
    // than one second left means some other deadline was in force.
    const auto left = ctx.deadline() ? *ctx.deadline() - Clock::now() : Duration::zero();
    calls.push_back(fmt::format("read {} within {}", specs[0].Addr,
                                left > std::chrono::seconds(1) ? "its own limit" : "the plan's"));
    Result<std::vector<Value>> a = std::move(answers.front());
    answers.pop_front();
    // Stamps the requested spec on the answer, which lets a test see that an outcome belongs to
    // its address. The empty check must come first, as front() needs an element.
    if (a && !a->empty()) a->front().Spec = specs[0];
    return a;
  }
  Result<> Write(const Context&, const ReadSpec&, std::string_view) override {
    return fail(Error("not used"));
  }
};

Result<std::vector<Value>> valueOf(uint8_t b) {
  return std::vector<Value>{{.Bytes = {b}}};
}

// Address 10 answers at once, 11 fails twice and succeeds on its third and last attempt, and 12
// gets an empty answer. The five queued results are used up in that order.
TEST(ReadBatch, EachAddressGetsItsOwnOutcomeWithPausesAndRetriesAsPlanned) {
  QueueClient c;
  c.answers.push_back(valueOf(1));
  c.answers.push_back(fail(Error("crc mismatch")));
  c.answers.push_back(fail(platform::errEOF));  // the gateway hung up: opened again first
  c.answers.push_back(valueOf(2));
  c.answers.push_back(std::vector<Value>{});  // an empty answer is not asked for again
  const DeviceURI uri = DeviceURI::Parse("modbus+tcp://h:1").value();
  std::vector<Duration> sleeps;
  std::vector<std::string> retries;
  const BatchPlan plan{.attemptTimeout = std::chrono::milliseconds(900),
                       .pause = std::chrono::milliseconds(20),
                       .attempts = 3,
                       .retryPause = std::chrono::milliseconds(500),
                       .sleep = [&](Duration d) { sleeps.push_back(d); },
                       .reopen = &uri,
                       .onRetry =
                           [&](const ReadSpec& spec, const Error& err, int attempt) {
                             retries.push_back(fmt::format("{} {} {}", spec.Addr, err, attempt));
                           }};
  const ReadSpec specs[] = {{.Kind = "holding", .Addr = 10},
                            {.Kind = "holding", .Addr = 11},
                            {.Kind = "holding", .Addr = 12}};
  const std::vector<Reading> r = c.ReadBatch(Context::background(), specs, plan);
  ASSERT_EQ(r.size(), 3u);
  ASSERT_TRUE(r[0].Got);
  EXPECT_EQ(r[0].Got->Spec.Addr, 10);
  EXPECT_EQ(r[0].Attempts, 1);
  ASSERT_TRUE(r[1].Got);
  EXPECT_EQ(r[1].Got->Bytes, std::vector<uint8_t>{2});
  EXPECT_EQ(r[1].Attempts, 3);
  ASSERT_FALSE(r[2].Got);
  EXPECT_EQ(r[2].Got.error().message(), "empty response");
  // The number passed to onRetry is that of the attempt that just failed, so three attempts give
  // two calls.
  EXPECT_EQ(retries, (std::vector<std::string>{"11 crc mismatch 1", "11 EOF 2"}));
  using std::chrono::milliseconds;
  // The 20 ms pause falls between addresses, not before the first or after the last; the 500 ms
  // one comes before each retry.
  EXPECT_EQ(sleeps, (std::vector<Duration>{milliseconds(20), milliseconds(500), milliseconds(500),
                                           milliseconds(20)}));
  // Only the EOF leads to close and open. The checksum error is retried on the same connection.
  EXPECT_EQ(c.calls,
            (std::vector<std::string>{"read 10 within the plan's", "read 11 within the plan's",
                                      "read 11 within the plan's", "close", "open modbus+tcp://h:1",
                                      "read 11 within the plan's", "read 12 within the plan's"}));
}

// When the reopen fails, its error replaces the EOF and the address ends after one attempt,
// although the plan allows two.
TEST(ReadBatch, AFailedReopenEndsTheAddressAndATimeUpBatchAsksNothing) {
  QueueClient c;
  c.openError = Error("dial tcp h:1: connection refused");
  c.answers.push_back(fail(platform::errEOF));
  const DeviceURI uri = DeviceURI::Parse("modbus+tcp://h:1").value();
  const ReadSpec spec{.Kind = "coil", .Addr = 3};
  const BatchPlan plan{.attempts = 2, .sleep = [](Duration) {}, .reopen = &uri, .onRetry = {}};
  const std::vector<Reading> lost = c.ReadBatch(Context::background(), std::span(&spec, 1), plan);
  ASSERT_FALSE(lost[0].Got);
  EXPECT_EQ(lost[0].Got.error().message(), "dial tcp h:1: connection refused");
  EXPECT_EQ(lost[0].Attempts, 1);

  auto [ended, cancel] = Context::background().withCancel();
  cancel();
  // The queue is empty by now, so the batch must notice the cancelled context before it calls
  // Read; Attempts stays 0 for that reason.
  const std::vector<Reading> none = c.ReadBatch(ended, std::span(&spec, 1), plan);
  ASSERT_FALSE(none[0].Got);
  EXPECT_TRUE(none[0].Got.error().is(errCanceled));
  EXPECT_EQ(none[0].Attempts, 0);
  EXPECT_FALSE(none[0].Shared);
}

}  // namespace
}  // namespace korvane::proto
