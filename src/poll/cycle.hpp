#pragma once

// One poll cycle: devices that share a URI text form a port group and are
// read through one client, opened once per cycle, one address at a time with
// the configured pause between reads. Port groups that reach the same bus or
// device (one serial port, one gateway or TCP device) form a bus group, read
// one port group after another; bus groups are independent and run at the
// same time, up to the configured number at once. Every failure is logged and
// counted; nothing stops the cycle but the cancellation of its context.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "poll/jobs.hpp"
#include "poll/publisher.hpp"
#include "proto/client.hpp"

namespace korvane::poll {

class Metrics;

// How clients come to be: poll builds them through the command's factory.
struct ClientSource {
  // A client for the URI, not yet opened.
  std::function<Result<std::unique_ptr<proto::Client>>(const proto::DeviceURI& uri)> make;
  // The time budget for reading one address on the device of the URI.
  std::function<Duration(const proto::DeviceURI& uri)> budget;
};

struct CycleEnv {
  Sink sink;  // its publisher and log are called from several bus groups at once
  const ClientSource& clients;
  Duration delay;              // pause between two reads on a bus; none when not positive
  int concurrency = 1;         // bus groups read at the same time
  Metrics* metrics = nullptr;  // what the groups did, when the service serves metrics
  // The pauses between reads and before a retry: a signal does not cut them
  // short, so a device is never asked again sooner than it was promised.
  std::function<void(Duration)> pause = [](Duration d) { std::this_thread::sleep_for(d); };
  // Told of every successful reading and the client that made it, still
  // open (Home Assistant learns who a device is); called from several bus
  // groups at once.
  std::function<void(const Context&, proto::Client&, const DeviceJob&, const proto::Value&)>
      onReading{};
};

struct PortGroup {
  const proto::DeviceURI* uri;         // its jobs' URI
  std::vector<const DeviceJob*> jobs;  // in configuration order
};

// The port groups of one bus, in order of first appearance.
struct BusGroup {
  std::string bus;
  std::vector<PortGroup> ports;
};

struct Counts {
  int ok = 0;
  int failed = 0;
  Counts& operator+=(const Counts& o) {
    ok += o.ok;
    failed += o.failed;
    return *this;
  }
};

// Seconds since the epoch, as topic variables hold the time of a reading.
int64_t unixSeconds(WallTime t);

// What a URI reaches, whatever its text: "serial:" and the device path,
// "tcp:" and host and port for the TCP schemes (Modbus's 502 when none is
// given); any other URI stands for itself.
std::string busOf(const proto::DeviceURI& uri);

// Jobs grouped by the exact text of their URI, and those port groups by bus,
// in order of first appearance.
std::vector<BusGroup> groupByBus(std::span<const DeviceJob> jobs);

// Reads the bus group's port groups once, one after another; `stopped` is
// set when a cancellation left one of them unread.
Counts pollBusGroup(const Context& ctx, const CycleEnv& env, const BusGroup& bus, bool& stopped);

// The longest a port group may take: its deadline, which covers every
// address at its worst; for a bus group, the sum of its port groups'.
Duration portGroupTimeBound(const PortGroup& group, const CycleEnv& env);
Duration busGroupTimeBound(const BusGroup& bus, const CycleEnv& env);

// Reads every bus group, flushes the publisher and writes the summary line;
// a cancellation that leaves a port group unread ends the cycle without
// either.
void pollCycle(const Context& ctx, const CycleEnv& env, std::span<const DeviceJob> jobs);

// `firstRead` is the bus group's: no pause before the bus's first read.
Counts pollPortGroup(const Context& ctx, const CycleEnv& env, const PortGroup& group,
                     bool& firstRead);

// Publishes a reading of a job with a topic in the messages of its own
// that the job's configuration calls for: by its profile, by its extract
// rules, or one per address. False when it belongs with the device's other
// readings of the cycle: in its one message of them all (publishBatch), or
// among the points of a profile read at addresses of their own
// (publishPointReadings).
bool publishOwnMessages(Sink sink, const DeviceJob& job, const TopicVars& vars,
                        const proto::Value& value);

// Publishes the values of a job read together: each address's presence,
// then the messages its configuration calls for (publishOwnMessages, or
// the values together in one message or as the profile's points).
void publishValues(const Context& ctx, const CycleEnv& env, proto::Client& client,
                   const DeviceJob& job, const TopicVars& vars, std::vector<proto::Value> values);

// Reads `specs` (the job's, or some of them) through `client`; `firstRead`
// as for pollPortGroup.
Counts pollDeviceAddrs(const Context& groupCtx, const CycleEnv& env, proto::Client& client,
                       const proto::DeviceURI& uri, const DeviceJob& job,
                       std::span<const proto::ReadSpec> specs, bool& firstRead);

// A port group that could not be opened: said once, and every address of
// it offline with the reason, as for a device that does not answer, so that
// a subscriber tells "device down" from "poll dead". A signal that stopped
// the open says nothing: the service is going away.
Counts groupOffline(const Context& ctx, const CycleEnv& env, const PortGroup& group,
                    const Error& why);

}  // namespace korvane::poll
