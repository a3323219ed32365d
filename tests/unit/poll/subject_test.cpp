/*
 * Checks which subjects and topics the two brokers can carry, and the exact error text for those
 * they cannot. Both tests work alike: names at the edge of the rules must pass, then a table pairs
 * a bad name with its full message. A change of wording in a check therefore has to be made here
 * too.
 */
#include "poll/subject.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::poll {
namespace {

TEST(CheckNATSSubject, WhatNATSCannotCarry) {
  // Wildcard characters pass inside a longer token, as in a*.b>, and fail when they are a whole
  // token, as in t.*. The last entry is exactly at the byte limit.
  for (const std::string& ok :
       std::vector<std::string>{"a", "meters.1.energy", "a*.b>", "_INBOX.x", "h\xc3\xa9t\xc3\xa9.1",
                                std::string(maxNATSSubjectBytes, 'a')}) {
    EXPECT_TRUE(checkNATSSubject(ok)) << ok;
  }
  // Control characters appear escaped in the message, so it stays on one line. The CR LF case
  // matters because NATS commands are lines of text: a raw line break would end the PUB line
  // early.
  const struct {
    std::string subject, want;
  } cases[] = {
      {"", "nats cannot carry an empty subject"},
      {"a b.c",
       R"(nats cannot carry subject "a b.c": it holds white space or a control character)"},
      {"a\tb", R"(nats cannot carry subject "a\tb": it holds white space or a control character)"},
      {"a\r\nPUB x 1",
       R"(nats cannot carry subject "a\r\nPUB x 1": it holds white space or a control character)"},
      {"meters..1.energy",
       R"(nats cannot carry subject "meters..1.energy": it has an empty token (a dot at an end or two in a row))"},
      {".a",
       R"(nats cannot carry subject ".a": it has an empty token (a dot at an end or two in a row))"},
      {"a.",
       R"(nats cannot carry subject "a.": it has an empty token (a dot at an end or two in a row))"},
      {"t.*", R"(nats cannot carry subject "t.*": it holds the wildcard "*")"},
      {"t.>", R"(nats cannot carry subject "t.>": it holds the wildcard ">")"},
      {">", R"(nats cannot carry subject ">": it holds the wildcard ">")"},
      {std::string(maxNATSSubjectBytes + 1, 'a'),
       "nats cannot carry a subject of 3969 bytes (at most 3968)"},
  };
  for (const auto& c : cases) {
    auto ok = checkNATSSubject(c.subject);
    // Stops the test on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(ok) << c.want;
    EXPECT_EQ(ok.error().message(), c.want);
  }
}

TEST(CheckMQTTTopic, WhatMQTTCannotCarry) {
  EXPECT_TRUE(checkMQTTTopic("site/gw1/unit1"));
  EXPECT_TRUE(checkMQTTTopic("site.gw1.unit1"));
  EXPECT_TRUE(checkMQTTTopic(std::string(65535, 'a')));
  // Sequences of two, three and four bytes pass, and so does U+FFFD, the replacement character
  // itself.
  EXPECT_TRUE(checkMQTTTopic("h\xc3\xa9t\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80/\xef\xbf\xbd"));
  const struct {
    std::string topic, want;
  } cases[] = {
      {"", "mqtt cannot carry an empty topic"},
      {"a/+/b", R"(mqtt cannot carry topic "a/+/b": it holds the wildcard "+")"},
      {"a/#", R"(mqtt cannot carry topic "a/#": it holds the wildcard "#")"},
      {std::string(65536, 'a'), "mqtt cannot carry a topic of 65536 bytes (at most 65535)"},
      {"a\xff", R"(mqtt cannot carry topic "a\xff": not UTF-8 text)"},
      {"a\xc0\x80", R"(mqtt cannot carry topic "a\xc0\x80": not UTF-8 text)"},
      {std::string("a\0b", 3), R"(mqtt cannot carry topic "a\x00b": not UTF-8 text)"},
      {"a\tb", R"(mqtt cannot carry topic "a\tb": not UTF-8 text)"},
      {"a\xc2\x85", R"(mqtt cannot carry topic "a\u0085": not UTF-8 text)"},
      {"a\xef\xbf\xbe", R"(mqtt cannot carry topic "a\ufffe": not UTF-8 text)"},
  };
  for (const auto& c : cases) {
    auto ok = checkMQTTTopic(c.topic);
    ASSERT_FALSE(ok) << c.want;
    EXPECT_EQ(ok.error().message(), c.want);
  }
}

}  // namespace
}  // namespace korvane::poll
