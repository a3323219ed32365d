#include "poll/subject.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace korvane::poll {

namespace {

constexpr size_t maxTopicBytes = 65535;

// UTF-8 as MQTT strings carry it and brokers check it: no NUL, no control
// characters (C0, DEL, C1), no noncharacters.
bool isMQTTText(std::string_view text) {
  while (!text.empty()) {
    const Rune r = decodeRune(text);
    if (r.value == runeError && r.size == 1) return false;  // not UTF-8
    const char32_t c = r.value;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

// Space, tab, CR and LF end a word of the NATS protocol; the other control
// characters are refused with them, as no subscriber could type them.
bool isNATSSeparator(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b == 0x7F;
}

}  // namespace

Result<> checkNATSSubject(std::string_view subject) {
  if (subject.empty()) return fail(Error("nats cannot carry an empty subject"));
  if (subject.size() > maxNATSSubjectBytes) {
    return fail(errorf("nats cannot carry a subject of {} bytes (at most {})", subject.size(),
                       maxNATSSubjectBytes));
  }
  const auto cannot = [subject](std::string_view why) {
    return fail(errorf("nats cannot carry subject {}: {}", quote(subject), why));
  };
  if (std::any_of(subject.begin(), subject.end(), isNATSSeparator)) {
    return cannot("it holds white space or a control character");
  }
  for (size_t at = 0;;) {
    const size_t dot = subject.find('.', at);
    const std::string_view token = subject.substr(at, dot - at);
    if (token.empty()) return cannot("it has an empty token (a dot at an end or two in a row)");
    if (token == "*" || token == ">") {
      return cannot(fmt::format("it holds the wildcard {}", quote(token)));
    }
    if (dot == std::string_view::npos) return {};
    at = dot + 1;
  }
}

Result<> checkMQTTTopic(std::string_view topic) {
  if (topic.empty()) return fail(Error("mqtt cannot carry an empty topic"));
  if (topic.size() > maxTopicBytes) {
    return fail(
        errorf("mqtt cannot carry a topic of {} bytes (at most {})", topic.size(), maxTopicBytes));
  }
  if (const size_t wild = topic.find_first_of("+#"); wild != std::string_view::npos) {
    return fail(errorf("mqtt cannot carry topic {}: it holds the wildcard {}", quote(topic),
                       quote(topic.substr(wild, 1))));
  }
  if (!isMQTTText(topic)) {
    return fail(errorf("mqtt cannot carry topic {}: not UTF-8 text", quote(topic)));
  }
  return {};
}

}  // namespace korvane::poll
