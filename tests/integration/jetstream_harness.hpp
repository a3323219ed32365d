/*
 * Gives tests a replicated message store whose nodes can be killed, started again, frozen and
 * thawed by index. JetStreamCluster picks all ports, writes all configurations and then starts the
 * servers. JetStreamAdmin connects to a comma-separated list such as urls() returns, and repeats
 * its requests while the cluster has no leader to answer them. The two meet in the server names:
 * leader() returns a name that name() gave to a node.
 */
#pragma once

// A three-node nats-server cluster with JetStream on loopback ports, each
// node with its own store under a scratch directory, and an administrator
// (nats.c) that creates a replicated stream, names its leader and reads back
// what it stored.

#include <nats/nats.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/poll_harness.hpp"

namespace korvane::test {

class JetStreamCluster {
 public:
  static constexpr int size = 3;

  // All ports are chosen before the first configuration is written, because each node lists the
  // route ports of the other two.
  explicit JetStreamCluster(const Scratch& dir) {
    for (int i = 0; i < size; ++i) {
      ports_[i] = freePort();
      routes_[i] = freePort();
    }
    for (int i = 0; i < size; ++i) {
      std::string routes;
      for (int j = 0; j < size; ++j) {
        // A node does not list itself: the routes of node 0 are those of nodes 1 and 2.
        if (j == i) continue;
        if (!routes.empty()) routes += ", ";
        routes += "nats-route://127.0.0.1:" + std::to_string(routes_[j]);
      }
      configs_[i] = dir.write(name(i) + ".conf", fill(R"(server_name: NAME
listen: 127.0.0.1:PORT
jetstream { store_dir: "DIR/NAME", max_memory_store: 64MB, max_file_store: 256MB }
cluster { name: korvane, listen: 127.0.0.1:CLUSTER, routes: [PEERS] }
)",
                                                      {{"NAME", name(i)},
                                                       {"PORT", std::to_string(ports_[i])},
                                                       {"DIR", dir.path()},
                                                       {"PEERS", routes},
                                                       {"CLUSTER", std::to_string(routes_[i])}}));
    }
    for (int i = 0; i < size; ++i) start(i);
  }

  // Also brings a node back after kill(): the configuration file is read again, so it must still
  // exist, and it names the same ports and store directory. Returns when the client port accepts a
  // connection, which does not yet mean that the cluster has elected a leader.
  void start(int i) {
    nodes_[i].emplace(program(), std::vector<std::string>{"-c", configs_[i]});
    if (!eventually([&] {
          const int fd = connectLoopback(ports_[i]);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        })) {
      throw std::runtime_error("nats-server " + name(i) + " did not start: " + nodes_[i]->err());
    }
  }
  // SIGKILL gives the server no chance to shut down in order. Resetting the entry leaves the node
  // empty, so signal it again only after start().
  void kill(int i) {
    nodes_[i]->signal(SIGKILL);
    nodes_[i]->wait(10s);
    nodes_[i].reset();
  }
  // A stopped process keeps its sockets open but answers nothing, unlike a killed one, whose
  // connections are closed.
  void freeze(int i) { nodes_[i]->signal(SIGSTOP); }
  void thaw(int i) { nodes_[i]->signal(SIGCONT); }

  // Names count from 1 and indexes from 0, so node 0 is n1.
  static std::string name(int i) { return "n" + std::to_string(i + 1); }
  std::string url(int i) const { return "nats://127.0.0.1:" + std::to_string(ports_[i]); }
  std::string urls() const {
    std::string all;
    for (int i = 0; i < size; ++i) all += (i > 0 ? "," : "") + url(i);
    return all;
  }
  // The node behind `url`, or -1.
  int node(const std::string& url) const {
    for (int i = 0; i < size; ++i) {
      if (this->url(i) == url) return i;
    }
    return -1;
  }

 private:
  static std::string program() {
    // The fixed places are tried first, as /usr/sbin is often not on a user's PATH.
    for (const char* p : {"/usr/sbin/nats-server", "/usr/bin/nats-server"}) {
      if (::access(p, X_OK) == 0) return p;
    }
    return "nats-server";
  }
  std::array<int, size> ports_{}, routes_{};
  std::array<std::string, size> configs_;
  std::array<std::optional<Child>, size> nodes_;
};

// A JetStream client of the test's own, on the servers of `urls`.
class JetStreamAdmin {
 public:
  explicit JetStreamAdmin(const std::string& urls) {
    natsOptions* opts = nullptr;
    natsOptions_Create(&opts);
    std::vector<std::string> list;
    for (size_t at = 0; at <= urls.size();) {
      // Without a further comma find gives npos, which min cuts to the length. For "a,b" the
      // pieces start at 0 and 2; then at becomes 4, past the length of 3, and the loop ends.
      const size_t comma = std::min(urls.find(',', at), urls.size());
      list.push_back(urls.substr(at, comma - at));
      at = comma + 1;
    }
    // These pointers point into list, which must not change while they are in use.
    std::vector<const char*> servers;
    for (const std::string& u : list) servers.push_back(u.c_str());
    natsOptions_SetServers(opts, servers.data(), static_cast<int>(servers.size()));
    // A negative number means no limit, so the client outlives nodes that a test takes down.
    natsOptions_SetMaxReconnect(opts, -1);
    const natsStatus s = natsConnection_Connect(&nc_, opts);
    natsOptions_Destroy(opts);
    if (s != NATS_OK || natsConnection_JetStream(&js_, nc_, nullptr) != NATS_OK) {
      throw std::runtime_error("cannot reach JetStream at " + urls + ": " + natsStatus_GetText(s));
    }
  }
  ~JetStreamAdmin() {
    // The context was made from the connection, so it goes first.
    jsCtx_Destroy(js_);
    natsConnection_Destroy(nc_);
  }
  // A copy would destroy the same two handles a second time.
  JetStreamAdmin(const JetStreamAdmin&) = delete;
  JetStreamAdmin& operator=(const JetStreamAdmin&) = delete;

  // A file stream of `replicas` on `subject` keeping ids for `duplicates`;
  // tried until the cluster has elected its leaders.
  void addStream(const std::string& stream, const std::string& subject, int replicas,
                 Millis duplicates = Millis(120'000)) {
    const bool made = eventually(
        [&] {
          jsStreamConfig sc;
          jsStreamConfig_Init(&sc);
          sc.Name = stream.c_str();
          const char* subjects[] = {subject.c_str()};
          sc.Subjects = subjects;
          sc.SubjectsLen = 1;
          sc.Replicas = replicas;
          // The field is in nanoseconds: the default 120'000 ms becomes 120,000,000,000.
          sc.Duplicates = std::chrono::nanoseconds(duplicates).count();
          jsStreamInfo* si = nullptr;
          jsErrCode code{};
          // An existing name counts as created, because an earlier try may have made the stream
          // although its answer was lost.
          if (js_AddStream(&si, js_, &sc, nullptr, &code) != NATS_OK &&
              code != JSStreamNameExistErr) {
            return false;
          }
          jsStreamInfo_Destroy(si);
          // With several replicas the stream counts as ready only when it has a leader.
          return replicas == 1 || !leader(stream).empty();
        },
        Millis(30'000));
    if (!made) throw std::runtime_error("cannot create stream " + stream);
  }

  // The server name of the stream's leader; empty while it has none.
  std::string leader(const std::string& stream) {
    jsStreamInfo* si = nullptr;
    jsErrCode code{};
    // A failed request looks the same as having no leader, so callers can simply ask again.
    if (js_GetStreamInfo(&si, js_, stream.c_str(), nullptr, &code) != NATS_OK) return "";
    std::string name;
    // The name is copied because the text belongs to si, which is destroyed next.
    if (si->Cluster != nullptr && si->Cluster->Leader != nullptr) name = si->Cluster->Leader;
    jsStreamInfo_Destroy(si);
    return name;
  }

  // The Nats-Msg-Id of every message the stream holds, in stream order;
  // asked again while the cluster answers nothing (a leader being elected).
  std::vector<std::string> storedIds(const std::string& stream) {
    std::optional<std::vector<std::string>> ids;
    eventually([&] { return (ids = tryStoredIds(stream)).has_value(); });
    if (!ids) throw std::runtime_error("cannot read stream " + stream);
    return *ids;
  }

 private:
  std::optional<std::vector<std::string>> tryStoredIds(const std::string& stream) {
    jsStreamInfo* si = nullptr;
    jsErrCode code{};
    // An empty optional means ask again, while an empty list means a stream without messages.
    if (js_GetStreamInfo(&si, js_, stream.c_str(), nullptr, &code) != NATS_OK) return {};
    const uint64_t first = si->State.FirstSeq, last = si->State.LastSeq, count = si->State.Msgs;
    jsStreamInfo_Destroy(si);
    std::vector<std::string> ids;
    // The count guards an empty stream, where first and last name no message. First 3 and last 5
    // read messages 3, 4 and 5.
    for (uint64_t seq = first; count > 0 && seq <= last; ++seq) {
      natsMsg* m = nullptr;
      // One failed message discards the whole attempt, so a partial list is not returned. The
      // stream must have no deleted message between first and last, as the gap would fail each
      // try.
      if (js_GetMsg(&m, js_, stream.c_str(), seq, nullptr, &code) != NATS_OK) return {};
      const char* id = nullptr;
      // A message without the header adds an empty string, which keeps the list in step with the
      // stored messages.
      ids.push_back(natsMsgHeader_Get(m, "Nats-Msg-Id", &id) == NATS_OK ? id : "");
      natsMsg_Destroy(m);
    }
    return ids;
  }

  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
};

}  // namespace korvane::test
