// The BACnet/IP codec: datagrams encoded and decoded per second, for the
// requests we send and the replies a scan and a poll receive.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/bvlc.hpp"
#include "proto/bacnet/npdu.hpp"

namespace {

using namespace korvane::bacnet;

std::vector<uint8_t> unicast(const std::vector<uint8_t>& apdu) {
  return encodeBVLC(bvlcOriginalUnicastNPDU, encodeNPDU(false, apdu));
}

// A ReadProperty-ACK for the device's object list holding `count` identifiers.
std::vector<uint8_t> objectListAck(uint32_t count) {
  std::vector<uint8_t> apdu{0x30, 0x01, serviceReadProperty};
  appendContextObjectID(apdu, 0, ObjectID{objectTypeDevice, 1234});
  appendContextUint(apdu, 1, 76);
  apdu.push_back(0x3E);
  for (uint32_t i = 0; i < count; i++) {
    apdu.push_back(0xC4);  // application tag 12, object identifier
    appendUintContent(apdu, ObjectID{2, i}.encode(), 4);
  }
  apdu.push_back(0x3F);
  return unicast(apdu);
}

void encodeReadPropertyDatagram(benchmark::State& state) {
  uint8_t invokeID = 0;
  for (auto _ : state) {
    auto datagram = encodeBVLC(bvlcOriginalUnicastNPDU,
                               encodeNPDU(true, encodeReadProperty(++invokeID, 2, 53, 85, -1)));
    benchmark::DoNotOptimize(datagram.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(encodeReadPropertyDatagram);

// Unwraps a received datagram and decodes its APDU, as the request engine does.
template <class Decode>
void decodeDatagram(benchmark::State& state, Decode decode, std::vector<uint8_t> datagram) {
  for (auto _ : state) {
    auto decoded = decode(decodeFrame(datagram).value());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(datagram.size()));
}

const auto readPropertyAck = [](std::span<const uint8_t> apdu) {
  return decodeReadPropertyACK(apdu);
};
const auto iAm = [](std::span<const uint8_t> apdu) { return decodeIAm(apdu); };

BENCHMARK_CAPTURE(decodeDatagram, presentValueAck, readPropertyAck,
                  unicast({0x30, 0x01, 0x0C, 0x0C, 0x00, 0x80, 0x00, 0x35, 0x19, 0x55, 0x3E, 0x44,
                           0x41, 0xA4, 0x00, 0x00, 0x3F}));
BENCHMARK_CAPTURE(decodeDatagram, iAm, iAm,
                  unicast({0x10, 0x00, 0xC4, 0x02, 0x00, 0x04, 0xD2, 0x22, 0x05, 0xC4, 0x91, 0x03,
                           0x21, 0x0F}));
// Object lists up to what fits a 1500-octet datagram, and far beyond it, so a
// cost that grows faster than the value count shows.
BENCHMARK_CAPTURE(decodeDatagram, objectListAck10, readPropertyAck, objectListAck(10));
BENCHMARK_CAPTURE(decodeDatagram, objectListAck290, readPropertyAck, objectListAck(290));
BENCHMARK_CAPTURE(decodeDatagram, objectListAck13000, readPropertyAck, objectListAck(13000));

}  // namespace

BENCHMARK_MAIN();
