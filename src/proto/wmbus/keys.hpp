#pragma once

// The AES keys of the meters, from a key file the user names with keys=:
//
//   # meter id   key
//   12345678     0102030405060708090A0B0C0D0E0F11
//
// The file must be readable by its owner alone. No message shows a key or
// the line it was on: an error names the file and the line number.

#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "proto/wmbus/crypto.hpp"

namespace korvane::wmbus {

class KeyRing {
 public:
  // Reads the file at `path`; errors name it ("keys /etc/korvane/keys line
  // 3: ...").
  static Result<KeyRing> Load(const std::string& path);
  // Reads the text of a key file; `name` is the file's name for messages.
  static Result<KeyRing> Parse(std::string_view text, std::string_view name);

  // The key of meter `id` (8 hex digits as printed, either case), or nullptr.
  const AESKey* find(std::string_view id) const;
  void add(std::string_view id, const AESKey& key);
  size_t size() const { return keys_.size(); }

 private:
  std::map<std::string, AESKey, std::less<>> keys_;
};

}  // namespace korvane::wmbus
