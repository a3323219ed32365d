/*
 * Parses a comma-separated meter description and produces the wireless M-Bus telegrams that meter
 * sends. next hands out a telegram as often as the spec asks before it has build make a new one.
 * build advances the meter's state, then joins linkHeader and records into a compact, unencrypted,
 * security 5 or security 7 telegram. It picks bytes out of both parts by fixed offset, so a change
 * to their layout must be carried into build.
 */
#include "sim/wmbus_meter.hpp"

#include <fmt/format.h>

#include <array>

#include "base/ascii.hpp"
#include "proto/wmbus/crc.hpp"

namespace korvane::sim::wmbus {
namespace {

using korvane::wmbus::AESKey;
using korvane::wmbus::Block;

// Opens the plaintext as two check bytes, by which a receiver recognises a successful decryption,
// and pads it to whole blocks.
constexpr uint8_t kFiller = 0x2F;

void appendLE16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Lowest digit pair first: 1234567 in four bytes becomes 67 45 23 01. Digits beyond the given
// width are dropped.
void appendBCD(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v /= 100)
    out.push_back(static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10));
}

Result<std::vector<uint8_t>> hexBytes(std::string_view text) {
  std::vector<uint8_t> out;
  if (text.size() % 2 != 0) return fail(errorf("odd number of hex digits"));
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return fail(errorf("not hexadecimal"));
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

// CBC takes whole blocks only, hence the padding. A failed encryption gives an empty vector.
std::vector<uint8_t> encrypted(const AESKey& key, const Block& iv, std::vector<uint8_t> plain) {
  while (plain.size() % korvane::wmbus::kBlockSize != 0) plain.push_back(kFiller);
  auto out = korvane::wmbus::encryptCBC(key, iv, plain);
  return out ? *out : std::vector<uint8_t>();
}

}  // namespace

// Empty text returns the default spec. An unknown key or a value of the wrong length or form is an
// error, so later code can rely on those lengths.
Result<MeterSpec> parseMeter(std::string_view text) {
  MeterSpec m;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    // An item without = gets an empty value, which is how the bare word "compact" is recognised.
    const std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    if (key == "id" && value.size() == 8) {
      m.id = std::string(value);
    } else if (key == "mfr" && value.size() == 3) {
      m.manufacturer = asciiUpper(value);
    } else if (key == "type" && value.size() == 2) {
      // Two digits make exactly one byte, so index 0 exists once the parse has succeeded.
      m.type = TRY(hexBytes(value))[0];
    } else if (key == "security" &&
               (value == "0" || value == "none" || value == "5" || value == "7")) {
      m.security = value == "none" ? 0 : value[0] - '0';
    } else if (key == "key" && value.size() == 32) {
      const auto bytes = TRY(hexBytes(value));
      std::copy(bytes.begin(), bytes.end(), m.key.begin());
    } else if (key == "compact" && value.empty()) {
      m.compact = true;
    } else if (key == "repeat" && value.size() == 1 && value[0] >= '1' && value[0] <= '9') {
      m.repeat = value[0] - '0';
    } else if (key == "format" && (value == "A" || value == "B")) {
      m.format = value[0];
    } else {
      return fail(errorf("meter {:?}: bad item {:?}", std::string(text), std::string(item)));
    }
  }
  return m;
}

std::vector<uint8_t> Meter::linkHeader() const {
  std::vector<uint8_t> h = {0x00, 0x44};  // L (set last), SND-NR
  const std::string& m = spec_.manufacturer;
  // Packs three capital letters into five bits each, with A as 1: "ABC" gives 1024 + 64 + 3 =
  // 0x0443, sent as 43 04. parseMeter upper-cases the letters for this.
  const unsigned code = unsigned(m[0] - 64) << 10 | unsigned(m[1] - 64) << 5 | unsigned(m[2] - 64);
  appendLE16(h, static_cast<uint16_t>(code));
  // Walks the digit pairs from the back, so id 12345678 is sent as 78 56 34 12.
  for (size_t i = 4; i-- > 0;) {
    const size_t at = 2 * i;
    h.push_back(static_cast<uint8_t>((spec_.id[at] - '0') << 4 | (spec_.id[at + 1] - '0')));
  }
  h.push_back(spec_.version);
  h.push_back(spec_.type);
  return h;
}

std::vector<uint8_t> Meter::records() const {
  std::vector<uint8_t> r = {0x0C, 0x13};  // volume, litres, 8 BCD digits
  appendBCD(r, volume_, 4);
  r.insert(r.end(), {0x04, 0x6D, 0x32, 0x37, 0x1F, 0x15});  // time point 2008-05-31T23:50
  r.insert(r.end(), {0x02, 0xFD, 0x17, 0x00, 0x00});        // error flags
  return r;
}

std::vector<uint8_t> Meter::next() {
  // With repeat 3, the first call builds, the next two return the same bytes and the fourth builds
  // again. Repeats leave the access number and counters alone.
  if (last_.empty() || ++repeated_ >= spec_.repeat) {
    last_ = build();
    repeated_ = 0;
  }
  return last_;
}

std::vector<uint8_t> Meter::build() {
  ++access_;
  volume_ += 7;
  // Compact telegrams alternate with full ones, because a receiver needs the full record headers
  // to expand a compact telegram.
  const bool compactNow = spec_.compact && spec_.security == 0 && sent_ % 2 == 1;
  ++sent_;
  std::vector<uint8_t> t = linkHeader();
  const std::vector<uint8_t> rec = records();
  if (compactNow) {
    // The format: DIF/VIF bytes of the three records; the data after them.
    const std::vector<uint8_t> headers = {0x0C, 0x13, 0x04, 0x6D, 0x02, 0xFD, 0x17};
    // The values without their headers: volume at offsets 2 to 5, time at 8 to 11, flags at 15 and
    // 16.
    const std::vector<uint8_t> data = {rec[2], rec[3],  rec[4],  rec[5],  rec[8],
                                       rec[9], rec[10], rec[11], rec[15], rec[16]};
    t.push_back(0x79);
    // The first CRC identifies the header set; the second covers the full records, so a receiver
    // can check what it rebuilt.
    appendLE16(t, korvane::wmbus::crc16(headers));
    appendLE16(t, korvane::wmbus::crc16(rec));
    t.insert(t.end(), data.begin(), data.end());
  } else if (spec_.security == 0) {
    t.insert(t.end(), {0x7A, access_, 0x00, 0x00, 0x00});
    t.insert(t.end(), rec.begin(), rec.end());
  } else {
    std::vector<uint8_t> plain = {kFiller, kFiller};
    plain.insert(plain.end(), rec.begin(), rec.end());
    // Two fillers and 17 record bytes make 19, which rounds up to 2 blocks, the size encrypted
    // pads to. For security 5 the word is 0x0520.
    const size_t blocks = (plain.size() + 15) / 16;
    const uint16_t cfg = static_cast<uint16_t>(spec_.security << 8 | blocks << 4);
    std::vector<uint8_t> tpl = {0x7A, access_, 0x00};
    appendLE16(tpl, cfg);
    if (spec_.security == 5) {
      Block iv{};
      // Bytes 2 to 9 of the link header are manufacturer, id, version and type; the access number
      // fills the other eight.
      std::copy(t.begin() + 2, t.begin() + 10, iv.begin());
      std::fill(iv.begin() + 8, iv.end(), access_);
      const auto enc = encrypted(spec_.key, iv, plain);
      t.insert(t.end(), tpl.begin(), tpl.end());
      t.insert(t.end(), enc.begin(), enc.end());
    } else {
      tpl.push_back(0x10);  // configuration extension
      // Goes into both derived keys, so each newly built telegram has its own pair.
      const uint32_t mcr = counter_++;
      const std::array<uint8_t, 4> counter = {
          static_cast<uint8_t>(mcr), static_cast<uint8_t>(mcr >> 8),
          static_cast<uint8_t>(mcr >> 16), static_cast<uint8_t>(mcr >> 24)};
      // Layout: a selector byte, four counter bytes, four id bytes and seven bytes of 0x07. Only
      // the selector differs between the keys, 0 for encryption and 1 for the MAC.
      std::array<uint8_t, 16> input{};
      std::copy(counter.begin(), counter.end(), input.begin() + 1);
      std::copy(t.begin() + 4, t.begin() + 8, input.begin() + 5);
      std::fill(input.begin() + 9, input.end(), 0x07);
      const AESKey kenc = korvane::wmbus::cmac(spec_.key, input);
      input[0] = 0x01;
      const AESKey kmac = korvane::wmbus::cmac(spec_.key, input);
      const auto enc = encrypted(kenc, Block{}, plain);
      tpl.insert(tpl.end(), enc.begin(), enc.end());
      std::vector<uint8_t> authenticated = {0x25};  // MCL: CMAC of 8 bytes
      authenticated.insert(authenticated.end(), counter.begin(), counter.end());
      // tpl already holds the ciphertext here, so the MAC covers the encrypted bytes and can be
      // checked before decrypting.
      authenticated.insert(authenticated.end(), tpl.begin(), tpl.end());
      const Block mac = korvane::wmbus::cmac(kmac, authenticated);
      // 0x0F counts the 15 bytes that follow it: two control bytes, 0x25, four counter bytes and
      // the first eight of the MAC.
      t.insert(t.end(), {0x90, 0x0F, 0x00, 0x2C, 0x25});
      t.insert(t.end(), counter.begin(), counter.end());
      t.insert(t.end(), mac.begin(), mac.begin() + 8);
      t.insert(t.end(), tpl.begin(), tpl.end());
    }
  }
  // L doesn't count itself. An unencrypted telegram has 10 + 5 + 17 = 32 bytes, so L is 31.
  t[0] = static_cast<uint8_t>(t.size() - 1);
  return t;
}

}  // namespace korvane::sim::wmbus
