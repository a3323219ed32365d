/*
 * Turns the text of a key file into a map from meter id to AES key, and looks keys up in it. Load
 * reads the file and passes its text to Parse, which cuts it into lines and stops at the first bad
 * one, so a caller gets a full ring or an error. Ids are upper-cased both when stored and when
 * sought, and the two must stay alike for a lookup to match.
 */
#include "proto/wmbus/keys.hpp"

#include <optional>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"

namespace korvane::wmbus {
namespace {

constexpr size_t kIDDigits = 8;

std::optional<std::string> meterID(std::string_view text) {
  if (text.size() != kIDDigits) return std::nullopt;
  for (char c : text) {
    if (!isHexDigit(c)) return std::nullopt;
  }
  return asciiUpper(text);
}

// The exact length check keeps 2 * i + 1 in range and also refuses an empty word. The high digit
// comes first: "1F" gives 1 << 4 | 15 = 0x1F.
std::optional<AESKey> keyFromHex(std::string_view text) {
  AESKey key{};
  if (text.size() != 2 * key.size()) return std::nullopt;
  for (size_t i = 0; i < key.size(); ++i) {
    const int hi = hexDigitValue(text[2 * i]);
    const int lo = hexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

// The first two white-space separated words of `line`, and whether more follow.
struct Words {
  std::string_view first, second;
  bool more = false;
};

Words splitWords(std::string_view line) {
  Words w;
  auto next = [&line]() {
    line = trimSpace(line);
    const size_t end = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, end);
    // substr(npos) would throw, so the last word leaves an empty rest, and a missing second word
    // comes out empty.
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    return word;
  };
  w.first = next();
  w.second = next();
  w.more = !trimSpace(line).empty();
  return w;
}

}  // namespace

Result<KeyRing> KeyRing::Load(const std::string& path) {
  auto text = platform::readOwnerOnlyFile(path);
  if (!text) return fail(wrapf(text.error(), "keys"));
  return Parse(*text, path);
}

Result<KeyRing> KeyRing::Parse(std::string_view text, std::string_view name) {
  KeyRing ring;
  std::map<std::string, size_t, std::less<>> lineOf;
  size_t lineNo = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so errors give the line's true place in
    // the file.
    ++lineNo;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = trimSpace(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const Words w = splitWords(line);
    const auto id = meterID(w.first);
    const auto key = keyFromHex(w.second);
    // The line itself is never shown: it may hold a key.
    if (!id || !key || w.more) {
      return fail(errorf("keys {} line {}: want <8-digit meter id> <32 hex digits>", name, lineNo));
    }
    // A repeated id is refused even with the same key; "12ab34cd" and "12AB34CD" are one id here.
    if (const auto seen = lineOf.find(*id); seen != lineOf.end()) {
      return fail(errorf("keys {} line {}: meter {} has a key on line {} already", name, lineNo,
                         *id, seen->second));
    }
    lineOf.emplace(*id, lineNo);
    ring.keys_.emplace(*id, *key);
  }
  return ring;
}

// The pointer leads into the map: adding other meters leaves it valid, adding the same id changes
// the key behind it.
const AESKey* KeyRing::find(std::string_view id) const {
  const auto found = keys_.find(asciiUpper(id));
  return found == keys_.end() ? nullptr : &found->second;
}

// Unlike Parse, replaces an existing key and does not check the id's form.
void KeyRing::add(std::string_view id, const AESKey& key) {
  keys_.insert_or_assign(asciiUpper(id), key);
}

}  // namespace korvane::wmbus
