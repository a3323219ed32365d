#include "proto/bacnet/bvlc.hpp"

#include "proto/bacnet/npdu.hpp"

namespace korvane::bacnet {

namespace {

constexpr uint8_t bvlcTypeBIP = 0x81;
constexpr size_t bvlcHeaderLen = 4;
// A Forwarded-NPDU carries the originator's IPv4 address and port after the header.
constexpr size_t forwardedHeaderLen = bvlcHeaderLen + 6;

}  // namespace

std::vector<uint8_t> encodeBVLC(uint8_t function, std::span<const uint8_t> npdu) {
  size_t total = bvlcHeaderLen + npdu.size();
  std::vector<uint8_t> out;
  out.reserve(total);
  out.push_back(bvlcTypeBIP);
  out.push_back(function);
  out.push_back(static_cast<uint8_t>(total >> 8));
  out.push_back(static_cast<uint8_t>(total));
  out.insert(out.end(), npdu.begin(), npdu.end());
  return out;
}

Result<std::span<const uint8_t>> decodeBVLC(std::span<const uint8_t> datagram) {
  if (datagram.size() < bvlcHeaderLen) {
    return fail(errorf("bvlc: frame too short ({} bytes)", datagram.size()));
  }
  if (datagram[0] != bvlcTypeBIP) {
    return fail(errorf("bvlc: not BACnet/IP (type 0x{:02x})", datagram[0]));
  }
  size_t length = size_t{datagram[2]} << 8 | datagram[3];
  if (length != datagram.size()) {
    return fail(errorf("bvlc: length field {} != frame size {}", length, datagram.size()));
  }
  uint8_t function = datagram[1];
  switch (function) {
    case bvlcForwardedNPDU:
      if (datagram.size() < forwardedHeaderLen) {
        return fail(errorf("bvlc: forwarded-NPDU too short"));
      }
      return datagram.subspan(forwardedHeaderLen);
    case bvlcOriginalUnicastNPDU:
    case bvlcOriginalBroadcastNPDU:
      return datagram.subspan(bvlcHeaderLen);
    default:
      return fail(errorf("bvlc: unsupported function 0x{:02x}", function));
  }
}

Result<std::span<const uint8_t>> decodeFrame(std::span<const uint8_t> datagram) {
  auto npdu = TRY(decodeBVLC(datagram));
  return decodeNPDU(npdu);
}

Result<NPDU> decodeFrameWithSource(std::span<const uint8_t> datagram) {
  auto npdu = TRY(decodeBVLC(datagram));
  return decodeNPDUWithSource(npdu);
}

}  // namespace korvane::bacnet
