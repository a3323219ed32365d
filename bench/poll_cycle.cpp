// poll's cost: whole cycles over 100 simulated Modbus TCP devices with a few
// addresses each (wall time and CPU time per cycle, peak memory); cycles over
// 20 and 100 devices that each answer after 50 ms, one bus group at a time
// and at the default concurrency, against the time one device takes alone;
// and extract messages built and published through the NATS publisher to a
// local nats-server beside nats.c publishing alone, and through the MQTT
// publisher to a local mosquitto at QoS 0 and 1 beside libmosquitto
// publishing alone, and through JetStream beside nats.c's own asynchronous
// JetStream publishing (messages per second).

#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <nats/nats.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/factory.hpp"
#include "cmd/read_output.hpp"
#include "integration/jetstream_harness.hpp"
#include "integration/mqtt_harness.hpp"
#include "integration/poll_harness.hpp"
#include "links/mqtt_link.hpp"
#include "links/nats_link.hpp"
#include "poll/cycle.hpp"
#include "poll/delivery.hpp"
#include "poll/jobs.hpp"
#include "poll/messages.hpp"
#include "poll/run.hpp"
#include "proto/mbus_app/frame.hpp"

namespace {

using namespace korvane;
using test::ModbusSim;

constexpr int devices = 100;
constexpr int simulators = 4;  // each answers any unit: 25 devices apiece

// Counts what it is given; publishing is measured on its own below.
class Counter : public poll::Publisher {
 public:
  Result<> Publish(std::string_view, std::string_view payload, poll::Retain) override {
    bytes += payload.size();
    ++messages;
    return {};
  }
  void Flush() override {}
  size_t messages = 0, bytes = 0;
};

// Clients as korvane poll builds them.
const poll::ClientSource clients{[](const proto::DeviceURI& uri) { return cmd::newClient(uri); },
                                 cmd::perSpecTimeout};

void reportPeakMemory(benchmark::State& state) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_CycleOver100ModbusDevices(benchmark::State& state) {
  const int addresses = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<ModbusSim>> sims;
  for (int i = 0; i < simulators; ++i) {
    sims.push_back(std::make_unique<ModbusSim>(
        std::vector<std::string>{"--holding", "0=0x41A4,1=0,2=7,3=8,4=9,5=10,6=11,7=12"}));
  }
  std::vector<poll::PollDeviceConf> confs;
  for (int d = 0; d < devices; ++d) {
    poll::PollDeviceConf c;
    c.uri = "modbus+tcp://" + sims[d % simulators]->address + "?unit=" + std::to_string(d + 1);
    c.topic = "site.{{.Host}}.{{.Unit}}";
    c.presenceTopic = "presence.{{.Unit}}.{{.Address}}";
    for (int a = 0; a < addresses; ++a)
      c.addresses.push_back("holding/" + std::to_string(a) + "@u16");
    confs.push_back(std::move(c));
  }
  const auto jobs = poll::prepareJobs(confs, {}).value();
  Counter pub;
  std::ostringstream out;
  poll::Log log(out);
  const poll::CycleEnv env{{pub, log}, clients, Duration::zero(), poll::defaultConcurrency};
  for (auto _ : state) {
    out.str("");
    poll::pollCycle(Context::background(), env, jobs);
  }
  if (out.str().find(std::to_string(devices * addresses) + " ok, 0 failed") == std::string::npos) {
    state.SkipWithError(("cycle failed: " + out.str()).c_str());
  }
  state.counters["reads/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * devices * addresses), benchmark::Counter::kIsRate);
  reportPeakMemory(state);
}
BENCHMARK(BM_CycleOver100ModbusDevices)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Devices each on its own port that answer every request after 50 ms, four
// addresses apiece: a cycle over all of them at the given concurrency, and
// how many times longer it takes than the cycle over one device alone.
void BM_CycleOverSlowDevices(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int concurrency = static_cast<int>(state.range(1));
  std::vector<std::unique_ptr<ModbusSim>> sims;
  std::vector<poll::PollDeviceConf> confs;
  for (int d = 0; d < count; ++d) {
    sims.push_back(std::make_unique<ModbusSim>(
        std::vector<std::string>{"--holding", "0=1,1=2,2=3,3=4", "--delay", "50ms"}));
    poll::PollDeviceConf c;
    c.uri = "modbus+tcp://" + sims.back()->address + "?unit=1";
    c.presenceTopic = "presence.{{.Port}}.{{.Address}}";
    c.addresses = {"holding/0", "holding/1", "holding/2", "holding/3"};
    confs.push_back(std::move(c));
  }
  const auto jobs = poll::prepareJobs(confs, {}).value();
  Counter pub;
  std::ostringstream out;
  poll::Log log(out);
  const auto cycle = [&](std::span<const poll::DeviceJob> some, int workers) {
    const auto start = Clock::now();
    poll::pollCycle(Context::background(), {{pub, log}, clients, Duration::zero(), workers}, some);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  const double alone = cycle(std::span(jobs).first(1), 1);
  double total = 0;
  for (auto _ : state) {
    out.str("");
    total += cycle(jobs, concurrency);
  }
  if (out.str().find(std::to_string(count * 4) + " ok, 0 failed") == std::string::npos) {
    state.SkipWithError(("cycle failed: " + out.str()).c_str());
  }
  state.counters["one_device_ms"] = alone * 1000;
  state.counters["times_one_device"] = total / static_cast<double>(state.iterations()) / alone;
}
BENCHMARK(BM_CycleOverSlowDevices)
    ->ArgNames({"devices", "concurrency"})
    ->Args({20, 1})
    ->Args({20, poll::defaultConcurrency})
    ->Args({100, 1})
    ->Args({100, poll::defaultConcurrency})
    ->Args({100, 100})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A heat meter's answer with eight records, as the M-Bus client decodes it.
proto::Value heatReading() {
  auto frame = std::make_shared<mbus::DecodedFrame>();
  const uint8_t vifs[] = {0x06, 0x13, 0x59, 0x5D, 0x61, 0x2B, 0x3B, 0x6D};
  for (uint8_t vif : vifs) {
    mbus::Record r;
    r.DIF = 0x04;
    r.VIF = vif;
    r.Value = int64_t{28'504'000};
    frame->Records.push_back(r);
  }
  return {proto::ReadSpec{.Kind = "mbus", .Addr = 1}, std::vector<uint8_t>(64), frame,
          std::chrono::system_clock::now()};
}

// The eight extract rules of the heat meter reading.
std::vector<poll::ExtractConf> heatRules() {
  std::vector<poll::ExtractConf> rules;
  for (const char* vif : {"06", "13", "59", "5D", "61", "2B", "3B", "6D"}) {
    rules.push_back({.key = std::string("k") + vif,
                     .dif = "04",
                     .dife = {},
                     .vif = vif,
                     .vife = {},
                     .scale = 0.001,
                     .outputUnit = "kWh",
                     .dimensions = "energy"});
  }
  return rules;
}

// The heat meter's records as the points of a profile, with the same units.
poll::ProfileRules heatProfile() {
  profile::Profile prof;
  prof.Name = "heat";
  for (const poll::ExtractConf& rule : heatRules()) {
    profile::Point& point = prof.Points[rule.key];
    point.Addr = "mbus/dif:" + rule.dif + "/vif:" + rule.vif;
    point.Unit = rule.outputUnit;
    point.Scale = rule.scale;
    point.Dimensions = rule.dimensions;
  }
  return *poll::profileRules(std::move(prof));  // M-Bus points: never refused
}

// What a loop waits for now and then: a delivery's confirmations, which keep
// its outbox within its bound, so that what is measured is delivered, not
// dropped.
void settleDelivery(poll::Publisher& pub) {
  if (auto* d = dynamic_cast<poll::Delivery*>(&pub); d != nullptr) d->Settle(poll::confirmWait);
}

// The heat meter's reading published through `pub` by `publish` (its eight
// messages), settled now and then.
template <typename Publish>
void publishLoop(benchmark::State& state, poll::Publisher& pub, std::string_view topic,
                 Publish publish) {
  std::ostringstream out;
  poll::Log log(out);
  const poll::Template tpl = poll::Template::Parse("topic", topic).value();
  const poll::TopicVars vars = poll::deviceVars("mbus+rtu:///dev/ttyUSB0?baud=2400");
  const proto::Value reading = heatReading();
  int64_t sinceFlush = 0;
  for (auto _ : state) {
    publish(poll::Sink{pub, log}, tpl, vars, reading);
    if (++sinceFlush == 1024) {
      settleDelivery(pub);
      pub.Flush();
      sinceFlush = 0;
    }
  }
  settleDelivery(pub);
  pub.Flush();
  if (!out.str().empty()) state.SkipWithError(out.str().c_str());
  state.counters["messages/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * heatRules().size()), benchmark::Counter::kIsRate);
}

// The reading's messages by the extract rules.
void publishExtractLoop(benchmark::State& state, poll::Publisher& pub, std::string_view topic) {
  const std::vector<poll::ExtractRule> rules = poll::extractRules(heatRules());
  publishLoop(state, pub, topic,
              [&](poll::Sink sink, const poll::Template& tpl, const poll::TopicVars& vars,
                  const proto::Value& reading) {
                poll::publishExtracted(sink, tpl, rules, vars, reading);
              });
}

void BM_ExtractMessagesToNATS(benchmark::State& state) {
  test::NatsServer server;
  std::ostringstream out;
  poll::Log log(out);
  poll::Delivery pub(links::connectNATS({.url = server.url()}).value(), log,
                     poll::defaultHoldBytes);
  publishExtractLoop(state, pub, "meters.{{.Device}}.{{.Address}}.{{.Key}}");
  if (!out.str().empty()) state.SkipWithError(out.str().c_str());
}
BENCHMARK(BM_ExtractMessagesToNATS)->UseRealTime();

// The extract messages built and handed to a publisher that only counts
// them: what reading a value into its messages costs, without a server.
void BM_ExtractMessagesBuilt(benchmark::State& state) {
  Counter pub;
  publishExtractLoop(state, pub, "meters.{{.Device}}.{{.Address}}.{{.Key}}");
}
BENCHMARK(BM_ExtractMessagesBuilt)->UseRealTime();

// The same messages by a profile's points, built and counted.
void BM_ProfileMessagesBuilt(benchmark::State& state) {
  Counter pub;
  const poll::ProfileRules rules = heatProfile();
  publishLoop(
      state, pub, "meters.{{.Device}}.{{.Address}}.{{.Key}}",
      [&](poll::Sink sink, const poll::Template& tpl, const poll::TopicVars& vars,
          const proto::Value& reading) { poll::publishProfile(sink, tpl, rules, vars, reading); });
}
BENCHMARK(BM_ProfileMessagesBuilt)->UseRealTime();

// A single nats-server with JetStream and the stream "METERS" on "meters.>"
// (one replica, file storage): where both JetStream loops below publish.
struct JetStreamNode {
  test::Scratch dir;
  test::NatsServer server{test::freePort(), dir.write("js.conf", "jetstream { store_dir: \"" +
                                                                     dir.path() + "/store\" }\n")};
  JetStreamNode() { test::JetStreamAdmin(server.url()).addStream("METERS", "meters.>", 1); }
};

// Extract messages through the NATS publisher with JetStream: each one
// stored by the stream, with its message id, before it counts as delivered.
void BM_ExtractMessagesToJetStream(benchmark::State& state) {
  JetStreamNode node;
  std::ostringstream out;
  poll::Log log(out);
  poll::Delivery pub(
      links::connectNATS({.url = node.server.url(), .jetstream = true, .stream = "METERS"}).value(),
      log, poll::defaultHoldBytes);
  publishExtractLoop(state, pub, "meters.{{.Device}}.{{.Address}}.{{.Key}}");
  if (!out.str().empty()) state.SkipWithError(out.str().c_str());
}
BENCHMARK(BM_ExtractMessagesToJetStream)->UseRealTime();

// An extract message of the heat meter as the raw client loops below send it.
constexpr std::string_view extractSizedPayload =
    R"({"value":28504,"unit":"kWh","dimensions":"energy","addr":1,"ts":"2026-12-15T16:00:00.123456789Z"})";

// nats.c alone, as a plain publisher would use it: messages of the size of an
// extract message to the same kind of server, with a flush (a PING answered)
// as often as the extract loop flushes.
void BM_RawNatsPublish(benchmark::State& state) {
  test::NatsServer server;
  natsConnection* nc = nullptr;
  if (natsConnection_ConnectTo(&nc, server.url().c_str()) != NATS_OK) {
    state.SkipWithError("cannot connect to nats-server");
    return;
  }
  const auto size = static_cast<int>(extractSizedPayload.size());
  int64_t sent = 0;
  natsStatus s = NATS_OK;
  for (auto _ : state) {
    s = natsConnection_Publish(nc, "meters.ttyUSB0.1.k06", extractSizedPayload.data(), size);
    if (s == NATS_OK && ++sent % 8192 == 0) s = natsConnection_FlushTimeout(nc, 10'000);
    if (s != NATS_OK) break;
  }
  if (s == NATS_OK) s = natsConnection_FlushTimeout(nc, 10'000);
  if (s != NATS_OK) state.SkipWithError(natsStatus_GetText(s));
  natsConnection_Destroy(nc);
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawNatsPublish)->UseRealTime();

// nats.c's own asynchronous JetStream publishing to the same kind of
// stream: messages of the size of an extract message, each with a message
// id, with a wait for every acknowledgement as often as the extract loop
// settles.
void BM_RawJetStreamPublish(benchmark::State& state) {
  JetStreamNode node;
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  jsOptions jo;
  jsOptions_Init(&jo);
  jo.PublishAsync.MaxPending = 1 << 20;
  if (natsConnection_ConnectTo(&nc, node.server.url().c_str()) != NATS_OK ||
      natsConnection_JetStream(&js, nc, &jo) != NATS_OK) {
    state.SkipWithError("cannot reach JetStream");
    return;
  }
  jsPubOptions bounded;  // every wait for the acknowledgements within 10s
  jsPubOptions_Init(&bounded);
  bounded.MaxWait = 10'000;
  const auto size = static_cast<int>(extractSizedPayload.size());
  int64_t sent = 0;
  natsStatus s = NATS_OK;
  for (auto _ : state) {
    natsMsg* msg = nullptr;
    s = natsMsg_Create(&msg, "meters.ttyUSB0.1.k06", nullptr, extractSizedPayload.data(), size);
    const std::string id = "bench-" + std::to_string(sent);
    if (s == NATS_OK) s = natsMsgHeader_Set(msg, "Nats-Msg-Id", id.c_str());
    if (s == NATS_OK) s = js_PublishMsgAsync(js, &msg, nullptr);
    natsMsg_Destroy(msg);
    if (s == NATS_OK && ++sent % 8192 == 0) s = js_PublishAsyncComplete(js, &bounded);
    if (s != NATS_OK) break;
  }
  if (s == NATS_OK) s = js_PublishAsyncComplete(js, &bounded);
  if (s != NATS_OK) state.SkipWithError(natsStatus_GetText(s));
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawJetStreamPublish)->UseRealTime();

// Extract messages to a local mosquitto at QoS 0 and 1.
void BM_ExtractMessagesToMQTT(benchmark::State& state) {
  test::Scratch dir;
  test::MosquittoBroker broker(dir);
  std::ostringstream out;
  poll::Log log(out);
  poll::PollMQTTConfig conf{.url = broker.url(), .qos = std::to_string(state.range(0))};
  const poll::MqttSettings settings = poll::mqttSettings(conf, "bench.yaml", "bench").value();
  poll::Delivery pub(links::connectMQTT(settings).value(), log, poll::defaultHoldBytes);
  publishExtractLoop(state, pub, "meters/{{.Device}}/{{.Address}}/{{.Key}}");
  if (!out.str().empty()) state.SkipWithError(out.str().c_str());
}
BENCHMARK(BM_ExtractMessagesToMQTT)->Arg(0)->Arg(1)->UseRealTime();

// libmosquitto alone, as mosquitto_pub would publish: messages of the size
// of an extract message, to the same broker, at QoS 0 and 1, with a wait for
// every acknowledgement (QoS 1) or write (QoS 0) now and then.
void BM_RawMosquittoPublish(benchmark::State& state) {
  test::Scratch dir;
  test::MosquittoBroker broker(dir);
  const int qos = static_cast<int>(state.range(0));
  mosquitto_lib_init();
  mosquitto* m = mosquitto_new(nullptr, true, nullptr);
  std::atomic<int64_t> done = 0;
  mosquitto_user_data_set(m, &done);
  mosquitto_publish_callback_set(
      m, [](mosquitto*, void* d, int) { ++*static_cast<std::atomic<int64_t>*>(d); });
  if (mosquitto_connect(m, "127.0.0.1", broker.port(), 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
    state.SkipWithError("cannot connect to mosquitto");
    return;
  }
  const std::string_view payload = extractSizedPayload;
  int64_t sent = 0;
  for (auto _ : state) {
    mosquitto_publish(m, nullptr, "meters/ttyUSB0/1/k06", static_cast<int>(payload.size()),
                      payload.data(), qos, false);
    if (++sent % 8192 == 0) {
      while (done < sent) std::this_thread::yield();
    }
  }
  while (done < sent) std::this_thread::yield();
  mosquitto_disconnect(m);
  mosquitto_loop_stop(m, false);
  mosquitto_destroy(m);
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawMosquittoPublish)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
