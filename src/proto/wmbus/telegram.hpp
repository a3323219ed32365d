#pragma once

// One wireless M-Bus telegram taken apart layer by layer: the link header,
// the extended link layer (CI 8C-8F, with AES-128-CTR), the authentication
// and fragmentation layer (CI 90, with its MAC), the transport layer (CI
// 7A short, 72 long, 78 none, 79 compact) with security mode 0, 5 or 7, and
// the EN 13757-3 records. A telegram that cannot be decrypted or read says
// why and carries no records: numbers never come from bytes that were not
// decrypted with a key that checked.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "proto/mbus_app/frame.hpp"
#include "proto/wmbus/compact.hpp"
#include "proto/wmbus/keys.hpp"
#include "proto/wmbus/link.hpp"

namespace korvane::wmbus {

enum class Outcome {
  Decoded,        // the records are read: security none, or a key that checked
  NoKey,          // encrypted, and no key is known for the meter
  WrongKey,       // encrypted, and the key known for the meter does not check
  UnknownFormat,  // a compact frame whose format has not been heard in full yet
  Failed,         // malformed, or a layer or mode this program does not read
};

// "decoded", "no_key", "wrong_key", "unknown_format", "failed".
std::string_view outcomeName(Outcome o);

enum class Security {
  None,
  Mode5,   // AES-128-CBC, static key
  Mode7,   // AES-128-CBC with keys derived per message, and a MAC
  ELLCTR,  // AES-128-CTR in the extended link layer
  Other,   // a security mode this program does not decrypt
};

// "none", "5", "7", "ell", "other".
std::string_view securityName(Security s);

struct Telegram {
  FrameFormat Format = FrameFormat::Unknown;
  uint8_t C = 0;
  // The sender as its link header names it.
  std::string ID;  // 8 digits, most significant first
  std::string Manufacturer;
  uint8_t Version = 0;
  uint8_t DeviceType = 0;
  // The meter the data is of: the long transport header's, else the sender.
  std::string MeterID;
  std::string_view TPL;  // "short", "long", "none", "compact"; empty when not reached
  Security Encryption = Security::None;
  std::optional<uint8_t> AccessNo;
  Outcome Result = Outcome::Failed;
  std::string Why;                                  // for every outcome but Decoded
  std::shared_ptr<const mbus::DecodedFrame> Frame;  // Decoded only

  bool encrypted() const { return Encryption != Security::None; }
  // The "wmbus" object of a reading: format, security, access number,
  // "encrypted", and why there are no records.
  void writeFields(json::Writer& w) const;
};

// The keys and the compact formats a run of telegrams shares.
struct DecodeState {
  const KeyRing* Keys = nullptr;  // none: every encrypted telegram is NoKey
  CompactFormats Formats;
};

// Takes apart a telegram without link CRCs (L first, L counting every byte
// after it). An error when not even the link header can be read ("telegram
// too short ..."); everything later is the telegram's Outcome.
Result<Telegram> decodeTelegram(const LinkFrame& frame, DecodeState& state);

}  // namespace korvane::wmbus
