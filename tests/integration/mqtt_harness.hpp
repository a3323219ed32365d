/*
 * Runs a real broker as a child process and records what it delivers, so a test can check
 * published messages from outside. The broker's port and configuration are fixed at construction,
 * so stopping and starting it again gives the same URL. A subscriber needs a running broker, and
 * its constructor returns only after the subscription is confirmed, so anything published
 * afterwards can be expected in its log. The library's own thread runs the callbacks while the
 * test thread waits.
 */
#pragma once

// A mosquitto broker on a loopback port and a subscriber to every topic
// (libmosquitto, the broker project's own client), for the poll tests.

#include <mosquitto.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/poll_harness.hpp"

namespace korvane::test {

// mosquitto with `extra` lines in its configuration (a password file, TLS).
class MosquittoBroker {
 public:
  // Passing `extra` replaces the default line, so a caller that still wants anonymous access must
  // repeat it. The port in the file name keeps several brokers in one directory apart.
  explicit MosquittoBroker(const Scratch& dir, const std::string& extra = "allow_anonymous true\n",
                           int port = freePort())
      : port_(port),
        conf_(dir.write("mosquitto-" + std::to_string(port) + ".conf",
                        "listener " + std::to_string(port) + " 127.0.0.1\n" +
                            // Started as root, it would read its files as "mosquitto".
                            "persistence false\nuser root\n" + extra)) {
    start();
  }
  void start() {
    proc_.emplace("mosquitto", std::vector<std::string>{"-c", conf_});
    // A started process may not be listening yet, so connections are tried until one is accepted.
    const bool up = eventually([this] {
      const int fd = connectLoopback(port_);
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    });
    if (!up) throw std::runtime_error("mosquitto did not start: " + proc_->err());
  }
  // After this there is no child until start() is called, so proc() must not be used in between.
  void stop() {
    proc_->signal(SIGTERM);
    proc_->wait(10s);
    proc_.reset();
  }
  int port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  Child& proc() { return *proc_; }

 private:
  int port_;
  std::string conf_;
  std::optional<Child> proc_;
};

// Subscribes to "#" at QoS 1 and keeps what arrives, in order.
class MqttSubscriber : public MessageLog {
 public:
  explicit MqttSubscriber(int port, const std::string& user = "", const std::string& pass = "") {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), pass.c_str());
    // Subscribing on each successful connect, not once, matters after a broker restart: the
    // session is a clean one, so the broker keeps no subscription for it.
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<MqttSubscriber*>(self);
      const std::lock_guard lock(s->mu_);
      s->subscribed_ = true;
    });
    // The payload has a length but no terminating zero, and the library frees it after the
    // callback, so it is copied by length.
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      static_cast<MqttSubscriber*>(self)->add(
          {.subject = m->topic,
           .payload = std::string(static_cast<const char*>(m->payload),
                                  static_cast<size_t>(m->payloadlen)),
           .retained = m->retain});
    });
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
      throw std::runtime_error("cannot connect to mosquitto");
    }
    if (!eventually([this] {
          const std::lock_guard lock(mu_);
          return subscribed_;
        })) {
      throw std::runtime_error("subscription not confirmed");
    }
  }
  ~MqttSubscriber() {
    // The network thread must end before the client is destroyed, as its callbacks use both the
    // client and this object.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
  }
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

 private:
  mosquitto* mosq_ = nullptr;
  std::mutex mu_;
  bool subscribed_ = false;
};

}  // namespace korvane::test
