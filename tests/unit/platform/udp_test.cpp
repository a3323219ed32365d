/*
 * Sends datagrams over the loopback interface between a bound socket, which plays the device, and
 * a client dialled to it. One test follows a payload there and an answer back to the sender's
 * address; the other checks the two ways to end a receive that gets nothing, a deadline on the
 * socket and a cancelled context.
 */
#include "platform/udp.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(Udp, RoundTripBetweenConnectedAndBoundSockets) {
  auto ctx = Context::background().withTimeout(10s);
  // Bound without a chosen port, so the address to dial has to be built from device->port().
  auto device = UdpSocket::bind();
  ASSERT_TRUE(device) << device.error().message();
  auto remote = resolveIPv4(ctx, "127.0.0.1:" + std::to_string(device->port()));
  ASSERT_TRUE(remote);
  auto client = UdpSocket::dial(*remote);
  ASSERT_TRUE(client) << client.error().message();

  const std::vector<uint8_t> whoIs = {0x81, 0x0b, 0x00, 0x08, 0x01, 0x00, 0x10, 0x08};
  ASSERT_TRUE(client->send(ctx, whoIs));
  std::vector<uint8_t> buf(1500);
  auto d = device->receiveFrom(ctx, buf);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + d->size), whoIs);
  EXPECT_EQ(d->from, client->localAddr());

  // A datagram longer than the buffer arrives cut, not split.
  ASSERT_TRUE(device->sendTo(ctx, d->from, std::vector<uint8_t>(10, 0xAA)));
  // Ten bytes were sent: four are kept, and the other six are lost with the datagram.
  std::vector<uint8_t> small(4);
  auto n = client->receive(ctx, small);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 4u);
}

TEST(Udp, ReceiveEndsAtDeadlineOrCancellation) {
  auto ctx = Context::background().withTimeout(10s);
  auto device = UdpSocket::bind();
  ASSERT_TRUE(device);
  auto client = UdpSocket::dial(device->localAddr());
  ASSERT_TRUE(client);
  std::vector<uint8_t> buf(1500);

  // This deadline is a point in time stored in the socket, and passing it gives errIOTimeout.
  client->setReadDeadline(Clock::now() + 30ms);
  auto n = client->receive(ctx, buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(errIOTimeout));
  EXPECT_EQ(n.error().message(), "read udp " + client->localAddr().toString() + "->" +
                                     device->localAddr().toString() + ": i/o timeout");

  // The old deadline has passed by now; left in place, it would end the next receive before the
  // cancellation could.
  client->setReadDeadline(std::nullopt);
  auto [cctx, cancel] = ctx.withCancel();
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  n = client->receive(cctx, buf);
  canceller.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(errCanceled));
}

}  // namespace
}  // namespace korvane::platform
