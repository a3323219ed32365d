#pragma once

// What a message server can carry as a subject (NATS) or topic (MQTT). A
// subject the server cannot carry costs more than the one message: NATS
// reads "a b.c" as subject "a" with reply-to "b.c", discards a subject with
// an empty token without a word, and closes the connection on a publish line
// longer than its control line. So every subject is checked before it is
// handed to a link: at start-up where a template renders it whatever the
// reading, else at each reading.

#include <cstddef>
#include <string_view>

#include "base/error.hpp"

namespace korvane::poll {

// The longest subject poll publishes on NATS: the server's control line
// (4096 bytes by default) holds the publish command with the subject, a
// reply subject (JetStream's acknowledgement inbox) and two sizes.
inline constexpr size_t maxNATSSubjectBytes = 3968;

// NATS carries no empty subject, none with white space or control
// characters, none with an empty token ("a..b", ".a", "a."), none with a
// wildcard token ("*", ">"), none longer than maxNATSSubjectBytes.
Result<> checkNATSSubject(std::string_view subject);

// MQTT carries no empty topic, none with the wildcards "+" or "#", none
// longer than 65535 bytes, and only UTF-8 without control characters or
// noncharacters.
Result<> checkMQTTTopic(std::string_view topic);

}  // namespace korvane::poll
