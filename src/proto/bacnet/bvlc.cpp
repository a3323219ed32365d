/*
 * Puts the four-octet BACnet/IP header in front of an NPDU, and takes it off received datagrams.
 * The decoders build on each other: decodeBVLC checks the header and finds the NPDU, and the two
 * frame decoders pass that on to the NPDU layer. decodeFrameWithSource then goes back to the
 * datagram for the sender's address. What they return points into the caller's buffer, so that
 * buffer must outlive the result.
 */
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
  // The length on the wire counts the header too: an NPDU of 20 bytes gives 24, sent as 0x00 0x18.
  // The field has 16 bits, so `npdu` may be at most 65531 bytes long.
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
  // Octets 0x01 0x0A make 266. The sum must match the datagram exactly, so a truncated one and one
  // with trailing bytes are both refused.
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

Result<Frame> decodeFrameWithSource(std::span<const uint8_t> datagram) {
  NPDU npdu = TRY(decodeNPDUWithSource(TRY(decodeBVLC(datagram))));
  Frame frame;
  frame.apdu = npdu.apdu;
  frame.source.swap(npdu.source);
  // The header was checked by decodeBVLC, which refuses a forwarded datagram under 10 bytes, so
  // octets 4 to 9 exist here. The port is big-endian: 0xBA 0xC0 is 47808.
  if (datagram[1] == bvlcForwardedNPDU) {
    frame.origin =
        platform::Ipv4Addr{.ip = {datagram[4], datagram[5], datagram[6], datagram[7]},
                           .port = static_cast<uint16_t>(datagram[8] << 8 | datagram[9])};
  }
  return frame;
}

std::vector<uint8_t> encodeRegisterForeignDevice(uint16_t ttlSeconds) {
  const uint8_t ttl[] = {static_cast<uint8_t>(ttlSeconds >> 8), static_cast<uint8_t>(ttlSeconds)};
  return encodeBVLC(bvlcRegisterForeignDevice, ttl);
}

std::optional<uint16_t> decodeBVLCResult(std::span<const uint8_t> datagram) {
  // Six octets are the header and a 16-bit code. The size is tested first because the tests after
  // it index into the datagram.
  if (datagram.size() != 6 || datagram[0] != bvlcTypeBIP || datagram[1] != bvlcResult ||
      (size_t{datagram[2]} << 8 | datagram[3]) != datagram.size()) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(datagram[4] << 8 | datagram[5]);
}

}  // namespace korvane::bacnet
