#pragma once

// Turning one reading into messages and handing each, with its rendered
// subject, to the publisher. Nothing here fails the cycle: every problem is
// one line on the log and the message (or rule, or sample) is skipped.
//
// Bodies, keys in this order:
//   presence     {"online","addr","kind","object" for BACnet,"ts" (UTC),"error" when
//                offline with a cause}
//   per-address  {"spec","bytes","decoded" when decoded,"ts" (local offset)}
//   batch        a list of per-address bodies
//   extract and profile  {"value","unit","dimensions","addr","object" for a BACnet
//                point,"ts" (UTC)}

#include <span>
#include <string>
#include <string_view>

#include "base/timestamp.hpp"
#include "poll/config.hpp"
#include "poll/match.hpp"
#include "poll/publisher.hpp"
#include "poll/template.hpp"
#include "poll/topic.hpp"
#include "profile/profile.hpp"
#include "proto/client.hpp"

namespace korvane::poll {

// The address as subjects show it: the number, or for a BACnet object its
// reference with "-" for "." (av53.name gives av53-name), since every BACnet
// address has the number 0; for a wireless meter its ID.
std::string addressText(const proto::ReadSpec& spec);

// The variables of a per-address message: `vars` with the spec's Kind,
// Addr, Count and Format.
TopicVars perAddressVars(TopicVars vars, const proto::ReadSpec& spec);

// `errorText` is left out of an online message and of an empty text.
void publishPresence(Sink sink, const Template& tpl, bool online, std::string_view errorText,
                     WallTime at, TopicVars vars, const proto::ReadSpec& spec);

void publishPerAddr(Sink sink, const Template& tpl, TopicVars vars, const proto::Value& value);

// `values`: the device's successful readings of this cycle, in address order.
void publishBatch(Sink sink, const Template& tpl, std::span<const proto::Value> values,
                  const TopicVars& vars);

void publishExtracted(Sink sink, const Template& tpl, std::span<const ExtractRule> rules,
                      TopicVars vars, const proto::Value& value);

// A profile whose points are records of one reading (an M-Bus frame): its
// samples from that reading.
void publishProfile(Sink sink, const Template& tpl, const ProfileRules& rules,
                    const TopicVars& vars, const proto::Value& value);

// A profile whose points are addresses of their own (BACnet objects): its
// samples from `values`, the device's successful readings of this cycle. A
// point sample is its object's (Address "ai1", "object" in the body), a
// derived one the device object's (Address "dev40", no "object").
void publishPointReadings(Sink sink, const Template& tpl, const ProfileRules& rules,
                          const TopicVars& vars, std::span<const proto::Value> values);

}  // namespace korvane::poll
