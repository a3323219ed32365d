#pragma once

// Topic variables: what a subject template may name, filled from the device
// URI, the address read and the value picked.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "poll/template.hpp"

namespace korvane::poll {

struct TopicVars {
  std::string Protocol;   // scheme before the first "+"
  std::string Transport;  // scheme after the first "+"
  std::string Host;
  std::string Port;
  std::string Unit;     // URI parameter "unit"
  std::string Address;  // URI parameter "address", or the address read
  std::string Device;   // last element of the URI path; for BACnet the device instance
  std::string Kind;
  std::string Addr;
  std::string Count;
  std::string Format;
  std::string Key;        // extract rule or profile sample
  int64_t Timestamp = 0;  // Unix seconds when the device's reads began
};

// The URI fields; all empty when the URI does not parse.
TopicVars deviceVars(std::string_view uri);

// True when a topic names a per-address field, so each address gets its own
// message. The test is textual: ".Address" counts too, as it holds ".Addr".
bool usesPerAddressVars(std::string_view topic);

// The subject for `vars`, used as it is (the NATS client judges its syntax).
Result<std::string> renderTopic(const Template& tpl, const TopicVars& vars);
// The same into `out`, a buffer the caller reuses from message to message.
Result<> renderTopic(const Template& tpl, const TopicVars& vars, std::string& out);

}  // namespace korvane::poll
