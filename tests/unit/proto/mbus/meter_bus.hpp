#pragma once

// A model of an M-Bus with a few meters for the scripted peer: they
// acknowledge SND_NKE at their primary address, answer REQ_UD2 and REQ_UD1
// with their long frame, take part in selections by secondary address
// (wildcards included) and take a new primary address. Several meters
// answering at once show up as answers that follow each other.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/mbus/frames.hpp"
#include "proto/mbus/secondary.hpp"
#include "unit/proto/mbus/scripted_peer.hpp"

namespace korvane::mbus::test {

struct SimMeter {
  std::string id;  // 8 digits
  std::string mfr;
  uint8_t version = 1;
  uint8_t medium = 7;
  uint8_t primary = 0;
  bool silent = false;  // acknowledges, but never sends data
};

// The meter's variable-data answer: header, no records.
inline Bytes meterFrame(const SimMeter& m, uint8_t ci = 0x72) {
  const auto id = encodeBCDID(m.id).value();
  const uint16_t mfr = encodeMfr(m.mfr).value();
  const Bytes data{id[0],
                   id[1],
                   id[2],
                   id[3],
                   static_cast<uint8_t>(mfr & 0xFF),
                   static_cast<uint8_t>(mfr >> 8),
                   m.version,
                   m.medium,
                   0,
                   0,
                   0,
                   0};
  return mbus::longFrame(0x08, m.primary, ci, data);
}

inline bool matches(const SimMeter& m, const Bytes& sel) {
  const auto id = encodeBCDID(m.id).value();
  for (int i = 0; i < 4; ++i) {
    for (int shift : {0, 4}) {
      const int want = (sel[7 + i] >> shift) & 0xF;
      if (want != 0xF && want != ((id[i] >> shift) & 0xF)) return false;
    }
  }
  const uint16_t mfr = static_cast<uint16_t>(sel[11] | sel[12] << 8);
  if (mfr != 0xFFFF && mfr != encodeMfr(m.mfr).value()) return false;
  return (sel[13] == 0xFF || sel[13] == m.version) && (sel[14] == 0xFF || sel[14] == m.medium);
}

inline Handler meterBus(const std::vector<SimMeter>& meters) {
  struct State {
    std::vector<SimMeter> meters;
    std::vector<bool> selected;
  };
  auto s = std::make_shared<State>(State{meters, std::vector<bool>(meters.size(), false)});
  return [s](const Bytes& f) -> Reply {
    const bool isShort = f[0] == 0x10;
    const uint8_t c = isShort ? f[1] : f[4];
    const uint8_t a = isShort ? f[2] : f[5];
    auto addressed = [&](size_t i) {
      return a == addrSelected ? bool(s->selected[i]) : s->meters[i].primary == a;
    };
    Bytes out;
    auto ackEach = [&](auto&& pick) {
      for (size_t i = 0; i < s->meters.size(); ++i) {
        if (pick(i)) out.push_back(ackByte);
      }
    };
    if (isShort && c == cSndNke) {
      if (a == addrSelected) s->selected.assign(s->meters.size(), false);
      ackEach([&](size_t i) { return a <= 250 && addressed(i); });
    } else if (isShort && (c == cReqUd2 || c == cReqUd1)) {
      for (size_t i = 0; i < s->meters.size(); ++i) {
        if (!addressed(i) || s->meters[i].silent) continue;
        const Bytes frame = meterFrame(s->meters[i]);
        out.insert(out.end(), frame.begin(), frame.end());
      }
    } else if (!isShort && c == cSndUd && f[6] == ciSelect && f.size() == 17) {
      for (size_t i = 0; i < s->meters.size(); ++i) s->selected[i] = matches(s->meters[i], f);
      ackEach([&](size_t i) { return bool(s->selected[i]); });
    } else if (!isShort && c == cSndUd && f[6] == ciDataSend) {
      ackEach([&](size_t i) {
        if (!addressed(i)) return false;
        s->meters[i].primary = f[9];
        return true;
      });
    }
    return out;
  };
}

}  // namespace korvane::mbus::test
