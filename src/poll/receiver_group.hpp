#pragma once

// The group of a wireless M-Bus receiver: fed by the telegrams its meters
// send, not by the interval. Each telegram of a configured meter is
// published when it arrives (one repeated with the same access number once,
// as meters send each reading several times), and a meter not heard for
// silent_after (15 minutes) goes offline.

#include <map>
#include <optional>
#include <string>

#include "poll/schedule.hpp"
#include "proto/wmbus/client.hpp"

namespace korvane::poll {

// Whether the bus group is a receiver's.
bool isReceiverGroup(const BusGroup& bus);

class ReceiverGroup final : public GroupRunner {
 public:
  ReceiverGroup(const CycleEnv& env, const BusGroup& bus) : env_(env), bus_(bus) {}
  void Run(const Context& reads, const Context& ticks, GroupProgress& progress) override;

 private:
  struct Meter {
    const DeviceJob* job = nullptr;
    const proto::ReadSpec* spec = nullptr;
    std::optional<uint8_t> lastAccess;
    TimePoint lastHeard{};
    bool offline = false;
  };

  // Listens until `ticks` ends or the receiver fails.
  Result<> listen(const Context& reads, const Context& ticks, wmbus::Client& client,
                  GroupProgress& progress);
  void handle(const Context& reads, wmbus::Client& client, const wmbus::Reception& r,
              GroupProgress& progress);
  // One device's share of a telegram of its meter `m`.
  Counts publish(const Context& reads, wmbus::Client& client, const wmbus::Reception& r, Meter& m);
  // Offline presence for every meter not heard for silent_after; when the
  // next one falls silent.
  TimePoint checkSilence(TimePoint now);
  void presence(const Meter& m, bool online, std::string_view why, WallTime at);

  const CycleEnv& env_;
  const BusGroup& bus_;
  Duration silentAfter_{};
  // By meter ID; a meter that several devices name is one entry for each.
  std::multimap<std::string, Meter> meters_;
};

}  // namespace korvane::poll
