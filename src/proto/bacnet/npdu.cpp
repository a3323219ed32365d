/*
 * Puts the network header in front of an APDU and takes it off again. Encoding writes version,
 * control octet, optional destination and hop count, then the payload, and never writes a source.
 * Decoding walks the same layout with one running position, where the control bits decide which
 * fields are present, and refuses network-layer messages because they hold no APDU.
 */
#include "proto/bacnet/npdu.hpp"

#include <fmt/format.h>

namespace korvane::bacnet {

namespace {

constexpr uint8_t npduVersion = 0x01;
constexpr uint8_t ctlNetworkMessage = 0x80;
constexpr uint8_t ctlDestination = 0x20;
constexpr uint8_t ctlSource = 0x08;
constexpr uint8_t ctlExpectingReply = 0x04;
constexpr uint8_t maxHopCount = 255;

// The NET (2 octets), LEN (1) and ADR (LEN) triple at `pos`; nullopt when truncated.
std::optional<NetAddress> readAddress(std::span<const uint8_t> npdu, size_t& pos) {
  if (npdu.size() < pos + 3) return std::nullopt;
  // With pos 2 and a LEN of 6 the triple ends at 11. pos moves only once all of it is known to be
  // there.
  const size_t end = pos + 3 + npdu[pos + 2];
  if (npdu.size() < end) return std::nullopt;
  NetAddress a{.net = static_cast<uint16_t>(npdu[pos] << 8 | npdu[pos + 1]),
               .mac = std::vector<uint8_t>(npdu.begin() + static_cast<ptrdiff_t>(pos + 3),
                                           npdu.begin() + static_cast<ptrdiff_t>(end))};
  pos = end;
  return a;
}

}  // namespace

std::vector<uint8_t> encodeNPDU(bool expectingReply, std::span<const uint8_t> apdu,
                                const std::optional<NetAddress>& destination) {
  std::vector<uint8_t> out;
  // 2 is version and control; 4 is NET, LEN and the hop count around the MAC.
  out.reserve(2 + (destination ? 4 + destination->mac.size() : 0) + apdu.size());
  out.push_back(npduVersion);
  out.push_back(static_cast<uint8_t>((expectingReply ? ctlExpectingReply : 0x00) |
                                     (destination ? ctlDestination : 0x00)));
  if (destination) {
    out.push_back(static_cast<uint8_t>(destination->net >> 8));
    out.push_back(static_cast<uint8_t>(destination->net));
    out.push_back(static_cast<uint8_t>(destination->mac.size()));
    out.insert(out.end(), destination->mac.begin(), destination->mac.end());
    out.push_back(maxHopCount);
  }
  out.insert(out.end(), apdu.begin(), apdu.end());
  return out;
}

Result<NPDU> decodeNPDUWithSource(std::span<const uint8_t> npdu) {
  if (npdu.size() < 2) return fail(errorf("npdu: too short ({} bytes)", npdu.size()));
  if (npdu[0] != npduVersion) return fail(errorf("npdu: unsupported version 0x{:02x}", npdu[0]));
  const uint8_t control = npdu[1];
  if (control & ctlNetworkMessage) return fail(errorf("npdu: network-layer message, no APDU"));
  size_t pos = 2;
  // The destination is read only to move pos past it; its value is dropped.
  if ((control & ctlDestination) && !readAddress(npdu, pos)) {
    return fail(errorf("npdu: truncated destination address"));
  }
  NPDU out;
  if (control & ctlSource) {
    out.source = readAddress(npdu, pos);
    if (!out.source) return fail(errorf("npdu: truncated source address"));
    if (out.source->net == 0 || out.source->net == globalNetwork) {
      return fail(errorf("npdu: source network {} names no network", out.source->net));
    }
    if (out.source->mac.empty() || out.source->mac.size() > maxMACLength) {
      return fail(errorf("npdu: source MAC of {} octets (want 1-{})", out.source->mac.size(),
                         maxMACLength));
    }
  }
  // The hop count follows both addresses, so it can be skipped only now. A destination with LEN 0
  // and a source with LEN 1 move pos from 2 to 5 to 9, and the hop count to 10. If it is missing,
  // pos ends up past the data and the next check catches that.
  if (control & ctlDestination) pos++;  // hop count
  if (npdu.size() <= pos) return fail(errorf("npdu: no APDU payload"));
  // A view into the caller's buffer, which must stay alive while the APDU is used; the source MAC
  // is a copy.
  out.apdu = npdu.subspan(pos);
  return out;
}

Result<std::span<const uint8_t>> decodeNPDU(std::span<const uint8_t> npdu) {
  return TRY(decodeNPDUWithSource(npdu)).apdu;
}

}  // namespace korvane::bacnet
