/*
 * Feeds byte streams to the framers of two radio modules and checks which messages come out. Each
 * framer is used the same way: feed() adds bytes, then next() is called until it has nothing more.
 * The streams mix good frames with noise and damaged ones, to show that a framer finds the next
 * good frame after rejecting bytes.
 */
#include "proto/wmbus/framers.hpp"

#include <gtest/gtest.h>

namespace korvane::wmbus {
namespace {

// The first byte is L, 0x0E = 14, the number of bytes after it, so the whole telegram has 15.
const std::vector<uint8_t> kTelegram = {0x0E, 0x44, 0x2D, 0x2C, 0x78, 0x56, 0x34, 0x12,
                                        0x1B, 0x07, 0x78, 0x02, 0xFD, 0x17, 0x00};

// A telegram as the iM871A sends it, with timestamp, RSSI and CRC.
std::vector<uint8_t> hciTelegram() {
  std::vector<uint8_t> f = {kIM871AStart, 0xE2, kIM871ATelegram,
                            static_cast<uint8_t>(kTelegram.size() - 1)};
  // The L byte is left out of the payload: the length byte of the frame header already holds the
  // same 14.
  f.insert(f.end(), kTelegram.begin() + 1, kTelegram.end());
  // Four timestamp bytes, low byte first, which read back as 0x04030201, then the RSSI byte.
  f.insert(f.end(), {0x01, 0x02, 0x03, 0x04, 0xC4});
  // The CRC leaves out the start byte and goes on the wire low byte first.
  const uint16_t crc = crcCCITT(std::span<const uint8_t>(f).subspan(1));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

TEST(IM871AFramer, FramesOutOfNoiseAndPiecesAndDamagedOnesDropped) {
  const auto good = hciTelegram();
  auto damaged = good;
  // Four header bytes come first, so index 7 lies in the payload: the header stays believable and
  // only the CRC gives the damage away.
  damaged[7] ^= 0x01;
  std::vector<uint8_t> stream = {0x00, 0xA5, 0x13};  // noise, with a stray start byte
  for (const auto& f : {good, damaged, good}) stream.insert(stream.end(), f.begin(), f.end());
  IM871AFramer framer;
  std::vector<HCIMessage> got;
  for (uint8_t b : stream) {  // one byte per read
    framer.feed(std::span<const uint8_t>(&b, 1));
    while (auto m = framer.next()) got.push_back(*m);
  }
  ASSERT_EQ(got.size(), 2u);
  for (const HCIMessage& m : got) {
    EXPECT_EQ(m.Endpoint, kIM871AEndpointRadio);
    EXPECT_EQ(m.Payload, std::vector<uint8_t>(kTelegram.begin() + 1, kTelegram.end()));
    EXPECT_EQ(m.Timestamp, 0x04030201u);
    EXPECT_EQ(m.RSSI, 0xC4);
  }
  // The stray start byte and the damaged frame each cost at least one rejection.
  EXPECT_GE(framer.rejected(), 2u);
}

TEST(IM871AFramer, TheCRCIsCCITTReflected) {
  // The check value of CRC-16/X-25 over "123456789".
  const std::string check = "123456789";
  EXPECT_EQ(crcCCITT({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0x906E);
}

TEST(AMBFramer, RawTelegramsWithTheirRSSIAndCommandFrames) {
  std::vector<uint8_t> stream = kTelegram;
  stream.push_back(0x28);  // RSSI byte: 40 / 2 - 74 = -54 dBm
  const auto answer = ambFrame(kAMBSetMode | kAMBResponse, std::vector<uint8_t>{0x00});
  stream.insert(stream.end(), answer.begin(), answer.end());
  AMBFramer framer;
  framer.feed(stream);
  const auto raw = framer.next();
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->Command);
  EXPECT_EQ(raw->Payload, kTelegram);
  EXPECT_EQ(ambRSSI(*raw->RSSI), -54);
  const auto cmd = framer.next();
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->Command, kAMBSetMode | kAMBResponse);
  EXPECT_FALSE(framer.next());
}

TEST(AMBFramer, NoiseAndBadChecksumsAroundCommandFramesMakeNoTelegram) {
  std::vector<uint8_t> payload = kTelegram;
  payload.push_back(0x28);
  const auto frame = ambFrame(kAMBTelegram, payload);
  auto bad = frame;
  // Spoils the checksum at the end of an otherwise intact frame.
  bad.back() ^= 0xFF;
  // Noise that looks like the start of a raw telegram (L, then C = 0x44).
  std::vector<uint8_t> stream = {0x20, 0x44, 0x01};
  for (const auto& f : {frame, bad, frame}) stream.insert(stream.end(), f.begin(), f.end());
  // The tail claims 0x30 = 48 bytes but only three follow, so it must not come out as a telegram.
  stream.insert(stream.end(), {0x30, 0x44, 0x99, 0x98});
  AMBFramer framer;
  framer.feed(stream);
  size_t telegrams = 0;
  while (auto m = framer.next()) {
    ASSERT_EQ(m->Command, kAMBTelegram);
    // In a command frame the RSSI byte stays at the end of the payload, whereas a raw telegram has
    // it split off.
    EXPECT_EQ(m->Payload, payload);
    ++telegrams;
  }
  EXPECT_EQ(telegrams, 2u);
  EXPECT_GE(framer.rejected(), 2u);
}

}  // namespace
}  // namespace korvane::wmbus
