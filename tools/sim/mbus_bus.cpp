#include "sim/mbus_bus.hpp"

namespace korvane::sim::mbus {

namespace {

// C field: bit 7 is 0 and PRM (bit 6) is 1 in every frame of a master; the
// low nibble is the function; FCB and FCV (bits 5 and 4) pick a meter's
// telegram (Meter::answer).
constexpr uint8_t cDirectionMask = 0xC0;
constexpr uint8_t cFromMaster = 0x40;
constexpr uint8_t fnSndNke = 0x0;
constexpr uint8_t fnSndUd = 0x3;
constexpr uint8_t fnReqUd1 = 0xA;
constexpr uint8_t fnReqUd2 = 0xB;

constexpr uint8_t maxPrimary = 250;
constexpr uint8_t addrSelected = 253;
constexpr uint8_t addrBroadcastReply = 254;
constexpr uint8_t addrBroadcast = 255;  // every meter acts, none answers

constexpr uint8_t ciDataSend = 0x51;
constexpr uint8_t ciSelect = 0x52;
constexpr size_t selectionLength = 8;
// The one record of a primary-address change: DIF 8-bit integer, VIF bus address.
constexpr uint8_t difInt8 = 0x01;
constexpr uint8_t vifBusAddress = 0x7A;

bool addressed(const Meter& m, uint8_t a) {
  if (a <= maxPrimary) return m.primary() == a;
  if (a == addrSelected) return m.selected();
  return a == addrBroadcastReply || a == addrBroadcast;
}

void applyUserData(Meter& m, const Frame& f) {
  const Bytes& d = f.data;
  if (f.ci == ciDataSend && d.size() >= 3 && d[0] == difInt8 && d[1] == vifBusAddress &&
      d[2] <= maxPrimary && !m.keepsAddress()) {
    m.setPrimary(d[2]);
  }
}

}  // namespace

Bus::Bus(std::vector<Meter> meters) : meters_(std::move(meters)) {}

Bytes Bus::handle(const Frame& f, const std::optional<platform::SerialSettings>& line) {
  if ((f.c & cDirectionMask) != cFromMaster) return {};
  const uint8_t fn = f.c & 0x0F;
  const bool answers = f.a != addrBroadcast;
  const auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);

  std::lock_guard lock(mu_);
  std::vector<Bytes> out;
  for (Meter& m : meters_) {
    // A meter at other line settings receives only noise and keeps still.
    if (line && !m.hears(*line)) continue;

    if (f.isLong && fn == fnSndUd && f.a == addrSelected && f.ci == ciSelect) {
      if (f.data.size() < selectionLength) continue;
      // A selection that does not name the meter deselects it.
      m.setSelected(m.matches(SecondaryMask(f.data.data(), selectionLength)));
      if (m.selected()) out.push_back({ack});
      continue;
    }
    if (!addressed(m, f.a)) continue;
    if (!f.isLong && fn == fnSndNke) {
      m.resetLink();
      if (f.a == addrSelected) m.setSelected(false);
      if (answers) out.push_back({ack});
    } else if (!f.isLong && (fn == fnReqUd2 || fn == fnReqUd1)) {
      if (answers && !m.noData())
        out.push_back(m.answer(f.c, uptime, std::chrono::system_clock::now()));
    } else if (f.isLong && fn == fnSndUd) {
      applyUserData(m, f);
      if (answers) out.push_back({ack});
    }
  }
  if (out.empty()) return {};
  return busOverlay(out);
}

}  // namespace korvane::sim::mbus
