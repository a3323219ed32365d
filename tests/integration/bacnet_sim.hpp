#pragma once

// `korvane-sim bacnet` as a child process: where it listens, and with --log
// the requests it received, each with its arrival time.

#include <chrono>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/modbus_server.hpp"

namespace korvane::test {

// One line of the simulator's request log:
// "read-property t=12.000000001 invoke=3 object=av1 property=85 index=-1 reply=ack".
struct SimRequest {
  std::string kind;  // "who-is", "read-property", "confirmed", "ignored"
  std::chrono::nanoseconds t{};
  std::map<std::string, std::string> fields;

  int invoke() const { return std::stoi(fields.at("invoke")); }
  const std::string& reply() const { return fields.at("reply"); }
};

class BACnetSim {
 public:
  // `args` follow "korvane-sim bacnet".
  explicit BACnetSim(std::vector<std::string> args)
      : proc_(KORVANE_SIM, withDevice(std::move(args)), 0) {
    const std::string line = proc_.nextLine();
    if (!line.starts_with("listening udp ")) {
      throw std::runtime_error("korvane-sim bacnet did not say where it listens: " + line);
    }
    address = line.substr(14);
  }

  // "bacnet+ip://127.0.0.1:PORT?device=N" followed by `query` ("&pace=10ms").
  std::string uri(uint32_t device, const std::string& query = "") const {
    return "bacnet+ip://" + address + "?device=" + std::to_string(device) + query;
  }

  // The requests logged so far (the simulator must run with --log). Each
  // is logged before it is answered, so once the client has its reply (or
  // gave up) the line is on its way; a short quiet spell ends the reading.
  std::vector<SimRequest> requests() {
    for (std::string line; !(line = proc_.nextLine(std::chrono::milliseconds(300))).empty();) {
      log_.push_back(parse(line));
    }
    return log_;
  }

  std::string address;  // "127.0.0.1:PORT"

 private:
  static std::vector<std::string> withDevice(std::vector<std::string> args) {
    args.insert(args.begin(), "bacnet");
    return args;
  }

  static SimRequest parse(const std::string& line) {
    std::istringstream in(line);
    SimRequest r;
    in >> r.kind;
    for (std::string word; in >> word;) {
      const size_t eq = word.find('=');
      r.fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    const std::string t = r.fields["t"];
    const size_t dot = t.find('.');
    r.t = std::chrono::seconds(std::stoll(t.substr(0, dot))) +
          std::chrono::nanoseconds(std::stoll(t.substr(dot + 1)));
    return r;
  }

  ModbusServer proc_;  // runs any simulator process, despite its name
  std::vector<SimRequest> log_;
};

}  // namespace korvane::test
