/*
 * Builds one simulated meter from its configuration and produces the long frames it sends in reply
 * to data requests. Meter::make settles the identity once: a configured value wins, then a
 * captured frame's header, then a default. Meter::answer writes that identity into a copy of the
 * captured frame, or into a fresh header followed by records. Answering and resetting move the
 * telegram position without a lock of their own; Bus::handle calls both while it holds its mutex.
 */
#include "sim/mbus_meter.hpp"

#include <algorithm>
#include <cctype>

namespace korvane::sim::mbus {

namespace {

constexpr uint8_t cRspUd = 0x08;
constexpr uint8_t ciVariableData = 0x72;
constexpr size_t headerLength = 12;  // id, manufacturer, version, medium, access, status, signature
// Offsets in a long frame: 68 L L 68 C A CI, then the header.
constexpr size_t offA = 5;
constexpr size_t offCI = 6;
constexpr size_t offHeader = 7;

constexpr uint8_t defaultVersion = 0x01;

// C field bits of a request: frame count bit, and the flag that it counts.
constexpr uint8_t cFcb = 0x20;
constexpr uint8_t cFcv = 0x10;
// DIF 1F: more records follow in the next telegram.
constexpr uint8_t difMoreFollow = 0x1F;
// DIF 32-bit integer, VIF volume in litres: the one record of a further telegram.
constexpr uint8_t difInt32 = 0x04;
constexpr uint8_t vifVolumeLitres = 0x13;
const uint16_t defaultMfr = mfrCode("KRV").value();

// Indexes offCI before it looks at the size, so the frame must already have passed the length test
// in make(). The shortest match is 7 + 12 + 2 = 21 bytes, the last two being checksum and stop
// byte.
bool hasHeader(const Bytes& frame) {
  return frame[offCI] == ciVariableData && frame.size() >= offHeader + headerLength + 2;
}

// Writes id, manufacturer, version, medium and access number into a header.
void putHeader(std::span<uint8_t> h, uint32_t id, uint16_t mfr, uint8_t version, uint8_t medium,
               uint8_t access) {
  // Status and signature, h[9] to h[11], are left alone, so a captured frame keeps its own.
  const auto bcd = bcdID(id);
  std::copy(bcd.begin(), bcd.end(), h.begin());
  h[4] = static_cast<uint8_t>(mfr);
  h[5] = static_cast<uint8_t>(mfr >> 8);
  h[6] = version;
  h[7] = medium;
  h[8] = access;
}

}  // namespace

std::array<uint8_t, 4> bcdID(uint32_t id) {
  std::array<uint8_t, 4> out{};
  // Each round packs two decimal digits, the lower one in the low nibble: 12345678 becomes 78 56
  // 34 12.
  for (auto& b : out) {
    b = static_cast<uint8_t>(id % 10 | (id / 10 % 10) << 4);
    id /= 100;
  }
  return out;
}

std::optional<uint16_t> mfrCode(std::string_view letters) {
  if (letters.size() != 3) return std::nullopt;
  uint16_t code = 0;
  for (char ch : letters) {
    const int upper = std::toupper(static_cast<unsigned char>(ch));
    if (upper < 'A' || upper > 'Z') return std::nullopt;
    // Five bits per letter with A as 1: K, R and V are 11, 18 and 22, so KRV gives 0x2E56.
    code = static_cast<uint16_t>(code << 5 | (upper - 64));
  }
  return code;
}

Result<Meter> Meter::make(const MeterConfig& config) {
  Meter m;
  m.primary_ = config.primary;
  m.id_ = config.id;
  m.profile_ = config.profile;
  m.baud_ = config.baud;
  m.stopBits_ = config.stopBits;
  m.noData_ = config.noData;
  m.keepsAddress_ = config.keepsAddress;
  m.telegrams_ = config.telegrams;
  m.endless_ = config.endless;
  m.answerA_ = config.answerA;
  m.mfr_ = config.mfr.value_or(defaultMfr);
  m.version_ = config.version.value_or(defaultVersion);
  m.medium_ = config.medium.value_or(profileMedium(config.profile));

  if (!config.frame.empty()) {
    const Bytes& f = config.frame;
    // The size test comes first because the others index into the frame. L counts the bytes from C
    // up to the checksum, hence a total of L + 6.
    if (f.size() < offHeader + 2 || f[0] != longStart || f[3] != longStart || f[1] != f[2] ||
        f.size() != size_t{f[1]} + 6 || f.back() != stopByte) {
      return fail(Error("frame is not a long frame (68 L L 68 ... 16)"));
    }
    // A captured answer keeps its meter's identity unless the user gives one.
    if (hasHeader(f)) {
      m.mfr_ = config.mfr.value_or(static_cast<uint16_t>(f[offHeader + 4] | f[offHeader + 5] << 8));
      m.version_ = config.version.value_or(f[offHeader + 6]);
      m.medium_ = config.medium.value_or(f[offHeader + 7]);
    }
    m.frame_ = f;
  }
  return m;
}

bool Meter::hears(const platform::SerialSettings& line) const {
  return (!baud_ || *baud_ == line.baud) && (!stopBits_ || *stopBits_ == line.stopBits);
}

bool Meter::matches(SecondaryMask mask) const {
  const auto id = bcdID(id_);
  for (size_t i = 0; i < id.size(); ++i) {
    for (int shift : {0, 4}) {
      const int want = (mask[i] >> shift) & 0x0F;
      // Nibbles are compared one by one, so a mask starting 78 56 FF FF names every id that ends
      // in 5678.
      if (want != 0x0F && want != ((id[i] >> shift) & 0x0F)) return false;
    }
  }
  const auto mfr = static_cast<uint16_t>(mask[4] | mask[5] << 8);
  return (mfr == 0xFFFF || mfr == mfr_) && (mask[6] == 0xFF || mask[6] == version_) &&
         (mask[7] == 0xFF || mask[7] == medium_);
}

void Meter::resetLink() {
  telegram_ = 0;
  // Forgetting the last bit makes the next counted request a first one; otherwise it could pass
  // for a toggle and skip telegram 0.
  lastFcb_.reset();
}

Bytes Meter::answer(uint8_t c, std::chrono::seconds uptime,
                    std::chrono::system_clock::time_point now) {
  if ((c & cFcv) != 0) {
    const bool fcb = (c & cFcb) != 0;
    // With two telegrams after a reset, bits 1, 0, 0, 1 get telegrams 0, 1, 1, 0. Requests without
    // FCV leave the position as it is.
    if (lastFcb_ && *lastFcb_ != fcb) {
      ++telegram_;
      if (!endless_ && telegram_ >= telegrams_) telegram_ = 0;
    }
    lastFcb_ = fcb;
  }
  const uint8_t access = access_++;
  const uint8_t from = answerA_.value_or(primary_);
  if (!frame_.empty()) {
    Bytes f = frame_;
    f[offA] = from;
    if (hasHeader(f)) {
      putHeader(std::span(f).subspan(offHeader, headerLength), id_, mfr_, version_, medium_,
                access);
    }
    // The edits above change the sum, so it is computed again over the L bytes from C to the end
    // of the data.
    f[f.size() - 2] = checksum(std::span(f).subspan(4, f.size() - 6));
    return f;
  }
  Bytes data(headerLength, 0);  // status and signature stay 0
  putHeader(data, id_, mfr_, version_, medium_, access);
  if (telegram_ == 0) {
    const Bytes records = profileRecords(profile_, uptime, now);
    data.insert(data.end(), records.begin(), records.end());
  } else {
    // The index starts at 0, so telegram_ 1 is the second telegram and reports 2000 litres, sent
    // as D0 07 00 00.
    const auto litres = static_cast<uint32_t>((telegram_ + 1) * 1000);
    for (uint8_t b : {difInt32, vifVolumeLitres, static_cast<uint8_t>(litres),
                      static_cast<uint8_t>(litres >> 8), static_cast<uint8_t>(litres >> 16),
                      static_cast<uint8_t>(litres >> 24)}) {
      data.push_back(b);
    }
  }
  if (endless_ || telegram_ + 1 < telegrams_) data.push_back(difMoreFollow);
  return longFrame(cRspUd, from, ciVariableData, data);
}

}  // namespace korvane::sim::mbus
