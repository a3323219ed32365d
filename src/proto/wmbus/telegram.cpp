/*
 * Decodes one wireless M-Bus telegram into its header fields, encryption state and records.
 * decodeTelegram checks the length, fills in the sender from the link header and hands over to
 * Decoding, which strips the extended link layer, the AFL and the transport layer in that order
 * before it reads records. The steps share one buffer, decrypted in place, and a cursor into it; a
 * step that fails stores an outcome with its reason and ends the run. The AFL has to come before
 * the transport layer because security mode 7 needs its counter and MAC. Compact formats learned
 * from full telegrams carry over to later ones through DecodeState.
 */
#include "proto/wmbus/telegram.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "proto/mbus_app/medium.hpp"
#include "proto/wmbus/crc.hpp"
#include "proto/wmbus/crypto.hpp"

namespace korvane::wmbus {
namespace {

constexpr size_t kLinkHeader = 10;  // L C M M A A A A A A
constexpr uint8_t kCIELLShort = 0x8C;
constexpr uint8_t kCIELLSession = 0x8D;
constexpr uint8_t kCIELLLong = 0x8E;
constexpr uint8_t kCIELLLongSession = 0x8F;
constexpr uint8_t kCIAFL = 0x90;
constexpr uint8_t kCITPLShort = 0x7A;
constexpr uint8_t kCITPLLong = 0x72;
constexpr uint8_t kCITPLNone = 0x78;
constexpr uint8_t kCICompact = 0x79;
constexpr uint8_t kFiller = 0x2F;
constexpr uint8_t kELLSessionCTR = 1;  // the top three bits of the session number

// The flags of the AFL's fragmentation control field.
constexpr uint16_t kAFLMoreFragments = 0x4000;
constexpr uint16_t kAFLMessageControl = 0x2000;
constexpr uint16_t kAFLMessageLength = 0x1000;
constexpr uint16_t kAFLMessageCounter = 0x0800;
constexpr uint16_t kAFLMAC = 0x0400;
constexpr uint16_t kAFLKeyInfo = 0x0200;

// Low byte first: 34 12 gives 0x1234. The caller must have checked that two bytes are there.
uint16_t le16(std::span<const uint8_t> b) {
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// The bytes of the MAC an AFL's authentication type calls for; nullopt for
// a type this program does not check.
std::optional<size_t> macLength(uint8_t authType) {
  switch (authType) {
    case 4:
      return 4;
    case 5:
      return 8;
    case 6:
      return 12;
    case 7:
      return 16;
    default:
      return std::nullopt;
  }
}

struct AFL {
  bool present = false;
  std::vector<uint8_t> authenticated;  // MCL, KI, MCR and ML: what the MAC covers before the TPL
  std::optional<std::array<uint8_t, 4>> counter;
  std::vector<uint8_t> mac;
};

// The state of one telegram while its layers come off.
class Decoding {
 public:
  // link_ only views the frame, so the frame must outlive this object, while body_ is a copy that
  // decryption may overwrite. link_ is declared before body_, which is what lets body_ be built
  // from it.
  Decoding(const LinkFrame& frame, DecodeState& state, Telegram& t)
      : link_(frame.Telegram),
        state_(state),
        t_(t),
        body_(link_.begin() + kLinkHeader, link_.end()) {}

  void run() {
    if (!readELL() || !readAFL() || !readTPL()) return;
    readRecords();
  }

 private:
  // Returns false so that a layer can end the run with "return stop(...)".
  bool stop(Outcome o, std::string why) {
    t_.Result = o;
    t_.Why = std::move(why);
    return false;
  }
  // The position counts from the L byte and is where the cursor stood, not where the bytes ran
  // out: pos_ 3 is reported as byte 13.
  bool cut(std::string_view layer) {
    return stop(Outcome::Failed, fmt::format("{} cut short at byte {}", layer, kLinkHeader + pos_));
  }
  // The subtraction cannot wrap because pos_ moves only over bytes already checked to be there.
  // Keep that order when adding a field.
  bool has(size_t n) const { return body_.size() - pos_ >= n; }
  std::span<uint8_t> rest() { return std::span<uint8_t>(body_).subspan(pos_); }

  // On a miss the NoKey outcome is already set, so callers just return false.
  const AESKey* key(std::string_view id) {
    const AESKey* k = state_.Keys ? state_.Keys->find(id) : nullptr;
    if (k == nullptr) {
      stop(Outcome::NoKey, state_.Keys
                               ? fmt::format("encrypted: no key for meter {} in the key file", id)
                               : fmt::format("encrypted: no key for meter {} (give keys=)", id));
    }
    return k;
  }
  bool wrongKey(std::string_view check) {
    return stop(Outcome::WrongKey, fmt::format("the key does not decrypt it ({})", check));
  }

  // Returns true with the cursor unmoved when the CI names another layer.
  bool readELL() {
    const uint8_t ci = body_[pos_];
    if (ci < kCIELLShort || ci > kCIELLLongSession) return true;
    const bool address = ci == kCIELLLong || ci == kCIELLLongSession;
    const bool session = ci == kCIELLSession || ci == kCIELLLongSession;
    // CI, CC and access number take 3 bytes, the address 8, the session number with the payload
    // CRC 6. CI 8F has both, so it needs 17.
    if (!has(3 + (address ? 8 : 0) + (session ? 6 : 0))) return cut("extended link layer");
    const uint8_t cc = body_[pos_ + 1];
    t_.AccessNo = body_[pos_ + 2];
    pos_ += 3 + (address ? 8 : 0);
    if (!session) return true;
    const std::array<uint8_t, 4> sn = {body_[pos_], body_[pos_ + 1], body_[pos_ + 2],
                                       body_[pos_ + 3]};
    pos_ += 4;
    // The session number is sent low byte first, so its top bits are in the last byte: 0x20 >> 5
    // is 1, AES-CTR, and 0x1F >> 5 is 0, unencrypted.
    const int encryption = sn[3] >> 5;
    if (encryption == kELLSessionCTR) {
      t_.Encryption = Security::ELLCTR;
      // Looked up by the sender's ID: a long header that names another meter may still be
      // encrypted at this point.
      const AESKey* k = key(t_.ID);
      if (k == nullptr) return false;
      // Counter block: M and A of the link header, CC without its
      // hop-count and accessibility bits, SN, then zeros.
      Block iv{};
      std::copy(link_.begin() + 2, link_.begin() + kLinkHeader, iv.begin());
      iv[8] = cc & ~uint8_t{0x12};
      std::copy(sn.begin(), sn.end(), iv.begin() + 9);
      const auto plain = cryptCTR(*k, iv, rest());
      std::copy(plain.begin(), plain.end(), body_.begin() + static_cast<ptrdiff_t>(pos_));
    } else if (encryption != 0) {
      return stop(Outcome::Failed, fmt::format("ELL encryption {} is not supported", encryption));
    }
    if (!has(2)) return cut("extended link layer");
    const auto payload = rest().subspan(2);
    // The CRC covers everything after its own two bytes. It was decrypted along with them, so a
    // mismatch on an encrypted telegram is put down to the key and otherwise to the data.
    if (le16(rest()) != crc16(payload)) {
      if (t_.encrypted()) return wrongKey("ELL payload CRC mismatch");
      return stop(Outcome::Failed, "ELL payload CRC mismatch");
    }
    pos_ += 2;
    return true;
  }

  bool readAFL() {
    if (!has(1)) return stop(Outcome::Failed, "nothing after the link layer");
    if (body_[pos_] != kCIAFL) return true;
    // The second byte counts the bytes after itself; the first has() makes it readable before the
    // second one uses it.
    if (!has(2) || !has(2 + size_t{body_[pos_ + 1]})) return cut("AFL");
    const auto fields = rest().subspan(2, body_[pos_ + 1]);
    if (fields.size() < 2) return cut("AFL");
    const uint16_t fcl = le16(fields);
    // The low byte is the fragment number. Only a message that fits in one fragment, numbered 0 or
    // 1 with no more to follow, goes on.
    if ((fcl & kAFLMoreFragments) != 0 || (fcl & 0xFF) > 1) {
      return stop(Outcome::Failed,
                  fmt::format("AFL fragment {} of a longer message (not reassembled)", fcl & 0xFF));
    }
    afl_.present = true;
    size_t at = 2;
    // Hands out the next n bytes of the AFL, or nullopt without moving when fewer are left. The
    // fields below must be taken in the order they are sent, which is not the order of their flag
    // bits.
    auto take = [&](size_t n) -> std::optional<std::span<const uint8_t>> {
      if (fields.size() - at < n) return std::nullopt;
      const auto field = fields.subspan(at, n);
      at += n;
      return field;
    };
    // 0 stands for no message control field and nullopt for an unknown authentication type. Either
    // one is an error only if a MAC follows.
    std::optional<size_t> mac = 0;
    if ((fcl & kAFLMessageControl) != 0) {
      const auto mcl = take(1);
      if (!mcl) return cut("AFL");
      afl_.authenticated.push_back((*mcl)[0]);
      mac = macLength((*mcl)[0] & 0x0F);
    }
    if ((fcl & kAFLKeyInfo) != 0) {
      const auto ki = take(2);
      if (!ki) return cut("AFL");
      afl_.authenticated.insert(afl_.authenticated.end(), ki->begin(), ki->end());
    }
    if ((fcl & kAFLMessageCounter) != 0) {
      const auto mcr = take(4);
      if (!mcr) return cut("AFL");
      afl_.authenticated.insert(afl_.authenticated.end(), mcr->begin(), mcr->end());
      afl_.counter = std::array<uint8_t, 4>{(*mcr)[0], (*mcr)[1], (*mcr)[2], (*mcr)[3]};
    }
    if ((fcl & kAFLMAC) != 0) {
      if (!mac || *mac == 0)
        return stop(Outcome::Failed, "AFL MAC of an authentication type not supported");
      const auto m = take(*mac);
      if (!m) return cut("AFL");
      afl_.mac.assign(m->begin(), m->end());
    }
    // Sent after the MAC but covered by it, so it is appended to the authenticated bytes while the
    // MAC itself stays out.
    if ((fcl & kAFLMessageLength) != 0) {
      const auto ml = take(2);
      if (!ml) return cut("AFL");
      afl_.authenticated.insert(afl_.authenticated.end(), ml->begin(), ml->end());
    }
    // Moves by the declared length, so bytes of the AFL that no flag announced are skipped too.
    pos_ += 2 + fields.size();
    return true;
  }

  bool readTPL() {
    if (!has(1)) return stop(Outcome::Failed, "no transport layer");
    const uint8_t ci = body_[pos_];
    // The mode 7 MAC covers the transport layer from its CI byte on, so the start is kept while
    // pos_ advances.
    tplStart_ = pos_;
    identity_ = std::span<const uint8_t>(link_).subspan(2, 8);  // M, ID, version, type
    switch (ci) {
      case kCITPLNone:
        t_.TPL = "none";
        ++pos_;
        return true;
      case kCICompact:
        t_.TPL = "compact";
        ++pos_;
        return true;
      case kCITPLShort:
        t_.TPL = "short";
        if (!has(5)) return cut("short transport header");
        header_ = rest().subspan(1, 4);
        break;
      case kCITPLLong: {
        t_.TPL = "long";
        if (!has(13)) return cut("long transport header");
        const auto h = rest().subspan(1, 12);
        // The long header names the meter: ID, M, version, type; the IV
        // takes them in link-header order (M first).
        longIdentity_ = {h[4], h[5], h[0], h[1], h[2], h[3], h[6], h[7]};
        // identity_ is a span, so the reordered bytes live in a member that outlasts this case.
        identity_ = longIdentity_;
        // From here on keys and compact formats are looked up for the meter, not for the sender
        // that relayed it.
        t_.MeterID = mbus::decodeBCDID(h.first<4>());
        header_ = h.subspan(8, 4);
        break;
      }
      default:
        return stop(Outcome::Failed, fmt::format("unknown CI field 0x{:02X}", ci));
    }
    pos_ += 1 + (t_.TPL == "long" ? 12 : 4);
    // Replaces an access number taken from the extended link layer.
    t_.AccessNo = header_[0];
    // Configuration bytes 30 05 read as 0x0530: mode 5 with 3 encrypted blocks.
    const uint16_t cfg = le16(header_.subspan(2));
    const int mode = (cfg >> 8) & 0x1F;
    const size_t blocks = (cfg >> 4) & 0x0F;
    switch (mode) {
      case 0:
        // Encryption is left alone, so a telegram decrypted in the extended link layer still
        // reports that.
        return true;
      case 5:
        t_.Encryption = Security::Mode5;
        return decryptMode5(blocks);
      case 7:
        t_.Encryption = Security::Mode7;
        if (!has(1)) return cut("transport configuration");
        ++pos_;  // the configuration field's extension
        return decryptMode7(blocks);
      default:
        t_.Encryption = Security::Other;
        return stop(Outcome::Failed, fmt::format("security mode {} is not supported", mode));
    }
  }

  // Bytes after the encrypted blocks are allowed; they are in the clear and are read as records
  // along with the decrypted ones.
  bool encryptedBlocksFit(int mode, size_t blocks) {
    if (blocks * kBlockSize <= body_.size() - pos_) return true;
    return stop(Outcome::Failed,
                fmt::format("security mode {}: {} encrypted blocks run past the {} "
                            "bytes of payload",
                            mode, blocks, body_.size() - pos_));
  }

  // Decrypts the blocks at the cursor and writes them back only once the two filler bytes check.
  // The cursor stays put, so the fillers remain at the head of the record data.
  bool decrypted(const AESKey& key, const Block& iv, size_t blocks) {
    auto plain = decryptCBC(key, iv, rest().first(blocks * kBlockSize));
    if (!plain) return stop(Outcome::Failed, plain.error().message());
    if (plain->size() < 2 || (*plain)[0] != kFiller || (*plain)[1] != kFiller) {
      return wrongKey("no 2F 2F after decryption");
    }
    std::copy(plain->begin(), plain->end(), body_.begin() + static_cast<ptrdiff_t>(pos_));
    return true;
  }

  bool decryptMode5(size_t blocks) {
    const AESKey* k = key(t_.MeterID);
    if (k == nullptr || !encryptedBlocksFit(5, blocks)) return false;
    // Must come before decrypted(), which refuses an empty plaintext. A key is required even so.
    if (blocks == 0) return true;
    Block iv{};
    std::copy(identity_.begin(), identity_.end(), iv.begin());
    // The IV is the meter's 8 identity bytes, then the access number 8 times: 2A fills the second
    // half with 2A.
    std::fill(iv.begin() + 8, iv.end(), header_[0]);
    return decrypted(*k, iv, blocks);
  }

  // Derives both keys, checks the MAC over the bytes as received, and only then decrypts.
  bool decryptMode7(size_t blocks) {
    if (!afl_.counter || afl_.mac.empty()) {
      return stop(Outcome::Failed, "security mode 7 without an AFL message counter and MAC");
    }
    const AESKey* k = key(t_.MeterID);
    if (k == nullptr || !encryptedBlocksFit(7, blocks)) return false;
    // Kenc and Kmac: CMAC over 00 or 01, the counter, the meter ID, 07 x 7.
    std::array<uint8_t, 16> input{};
    std::copy(afl_.counter->begin(), afl_.counter->end(), input.begin() + 1);
    // Skips the two manufacturer bytes and takes the four ID bytes, in the order they were sent.
    std::copy(identity_.begin() + 2, identity_.begin() + 6, input.begin() + 5);
    std::fill(input.begin() + 9, input.end(), 0x07);
    const AESKey kenc = cmac(*k, input);
    input[0] = 0x01;
    const AESKey kmac = cmac(*k, input);
    std::vector<uint8_t> authenticated = afl_.authenticated;
    // Has to run before decrypted() overwrites body_, since the MAC is computed over the
    // ciphertext.
    authenticated.insert(authenticated.end(), body_.begin() + static_cast<ptrdiff_t>(tplStart_),
                         body_.end());
    const Block mac = cmac(kmac, authenticated);
    // Only as many leading bytes are compared as the telegram carries; macLength keeps that to 16
    // at most.
    if (!std::equal(afl_.mac.begin(), afl_.mac.end(), mac.begin()))
      return wrongKey("AFL MAC mismatch");
    if (blocks == 0) return true;
    return decrypted(kenc, Block{}, blocks);
  }

  void readRecords() {
    // Declared out here because records may point into it until parseRecords is done.
    std::vector<uint8_t> expanded;
    std::span<const uint8_t> records = rest();
    if (t_.TPL == "compact") {
      if (!has(4)) {
        cut("compact frame");
        return;
      }
      const uint16_t signature = le16(records);
      const uint16_t recordsCRC = le16(records.subspan(2));
      // Two levels of result: an empty optional means the format is not known yet, an error inside
      // it that the expansion failed.
      auto full = state_.Formats.expand(t_.MeterID, signature, recordsCRC, records.subspan(4));
      if (!full) {
        stop(Outcome::UnknownFormat,
             fmt::format("compact frame of format 0x{:04X} not heard in full yet: the meter's next "
                         "full telegram teaches it",
                         signature));
        return;
      }
      if (!*full) {
        stop(Outcome::Failed, full->error().message());
        return;
      }
      expanded = std::move(**full);
      records = expanded;
    } else {
      // Reached only after the checks above have passed, so bytes from a wrong key are not learned
      // as a format.
      state_.Formats.learn(t_.MeterID, records);
    }
    auto f = std::make_shared<mbus::DecodedFrame>();
    f->ID = t_.MeterID;
    const auto id = identity_;
    f->Manufacturer = mbus::decodeMfr(id[0], id[1]);
    f->Version = id[6];
    f->Medium = mbus::decodeMedium(id[7]);
    f->AccessNo = t_.AccessNo.value_or(0);
    // Without a short or long header there is no status byte, and 0 is reported.
    f->Status = header_.empty() ? 0 : header_[1];
    f->Records = mbus::parseRecords(records, f->MoreRecordsFollow);
    t_.Frame = std::move(f);
    t_.Result = Outcome::Decoded;
  }

  std::span<const uint8_t> link_;
  DecodeState& state_;
  Telegram& t_;
  std::vector<uint8_t> body_;  // after the link header; decrypted in place
  size_t pos_ = 0;
  size_t tplStart_ = 0;
  AFL afl_;
  // Points into body_, which is never resized. Decryption starts behind it, so it stays intact.
  std::span<const uint8_t> header_;    // ACC, STS, CFG of a short or long header
  // Points into link_ or at longIdentity_ of this very object, so a copied Decoding would refer to
  // the original's bytes.
  std::span<const uint8_t> identity_;  // M, ID, version, type of the meter
  std::array<uint8_t, 8> longIdentity_{};
};

}  // namespace

std::string_view outcomeName(Outcome o) {
  switch (o) {
    case Outcome::Decoded:
      return "decoded";
    case Outcome::NoKey:
      return "no_key";
    case Outcome::WrongKey:
      return "wrong_key";
    case Outcome::UnknownFormat:
      return "unknown_format";
    case Outcome::Failed:
      break;
  }
  return "failed";
}

std::string_view securityName(Security s) {
  switch (s) {
    case Security::None:
      break;
    case Security::Mode5:
      return "5";
    case Security::Mode7:
      return "7";
    case Security::ELLCTR:
      return "ell";
    case Security::Other:
      return "other";
  }
  return "none";
}

void Telegram::writeFields(json::Writer& w) const {
  if (Format != FrameFormat::Unknown) w.member("format", formatName(Format));
  w.member("security", securityName(Encryption));
  if (AccessNo) w.member("access_no", *AccessNo);
  w.member("encrypted", encrypted());
  w.member("result", outcomeName(Result));
  if (Result != Outcome::Decoded) w.member("error", Why);
}

Result<Telegram> decodeTelegram(const LinkFrame& frame, DecodeState& state) {
  const std::vector<uint8_t>& b = frame.Telegram;
  if (b.size() < kMinTelegram) {
    return fail(errorf("telegram too short ({} bytes, need {})", b.size(), kMinTelegram));
  }
  // L does not count itself: a telegram of 45 bytes must start with 0x2C, which is 44.
  if (b[0] != b.size() - 1) {
    return fail(errorf("telegram L={} does not fit its {} bytes", b[0], b.size()));
  }
  Telegram t;
  t.Format = frame.Format;
  t.C = b[1];
  t.Manufacturer = mbus::decodeMfr(b[2], b[3]);
  t.ID = mbus::decodeBCDID(std::span<const uint8_t>(b).subspan<4, 4>());
  t.Version = b[8];
  t.DeviceType = b[9];
  // Stands unless a long transport header names another meter.
  t.MeterID = t.ID;
  Decoding(frame, state, t).run();
  // Returned as a value even if a layer failed; callers must look at Result before using Frame.
  return t;
}

}  // namespace korvane::wmbus
