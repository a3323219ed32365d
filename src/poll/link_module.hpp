#pragma once

// The links to message servers live in modules of their own
// (korvane-nats.so, korvane-mqtt.so), so that only poll, and only for the
// servers it is configured for, maps a client library and its TLS stack;
// every other command starts without them.
//
// A module is loaded from the library directory of the install prefix, or,
// for a program run from its build tree, from beside the program: never
// from a path the environment or the working directory could name.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "poll/link.hpp"
#include "poll/mqtt.hpp"
#include "poll/nats.hpp"

namespace korvane::poll {

// What a module and the program share: raised whenever the Link interface or
// the settings change, so that a module of another build is refused.
inline constexpr int linkModuleABI = 4;

// What a module exports under its entry symbol.
template <typename Settings>
struct LinkModule {
  int abi;
  Result<std::unique_ptr<Link>> (*connect)(const Settings& settings);
};
using NatsModule = LinkModule<NatsSettings>;
using MqttModule = LinkModule<MqttSettings>;

// The directory the modules are loaded from, for the program at `exe`: the
// installed program (in the prefix's bin directory) takes the prefix's
// module directory, any other the directory it lives in.
std::string moduleDir(std::string_view exe);

// Connects through korvane-nats.so (see links/nats_link.hpp); a module that
// cannot be loaded: "nats publisher: why; reinstall korvane".
Result<std::unique_ptr<Link>> connectNATS(const NatsSettings& settings);

// Connects through korvane-mqtt.so (see links/mqtt_link.hpp).
Result<std::unique_ptr<Link>> connectMQTT(const MqttSettings& settings);

}  // namespace korvane::poll
