/*
 * Checks address parsing and IPv4 lookup, then TCP connections over the loopback interface. The
 * connection tests share a fixture that listens on a free port and, on request, makes a connected
 * client and server pair. On that pair they check how deadlines, cancellation and a closing peer
 * end a read or write, and which error each one gives. Blocking calls take a context with a time
 * limit, so a fault shows up as a failed test and not as a hang.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/netaddr.hpp"
#include "platform/tcp.hpp"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Brackets around an IPv6 address are taken off when splitting and put back when joining, so each
// valid address survives the round trip unchanged.
TEST(NetAddr, SplitsHostAndPort) {
  const struct {
    std::string_view in, host, port;
  } ok[] = {
      {"10.0.0.1:502", "10.0.0.1", "502"},
      {"[::1]:502", "::1", "502"},
      {"meter-gw:10001", "meter-gw", "10001"},
      {":502", "", "502"},
  };
  for (const auto& c : ok) {
    auto hp = splitHostPort(c.in);
    ASSERT_TRUE(hp) << c.in << ": " << hp.error().message();
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->port, c.port);
    EXPECT_EQ(joinHostPort(hp->host, hp->port), c.in);
  }
  // Without brackets "::1:502" cannot be split, as nothing tells where the address ends and the
  // port begins.
  const struct {
    std::string_view in, message;
  } bad[] = {
      {"10.0.0.1", "address 10.0.0.1: missing port in address"},
      {"::1:502", "address ::1:502: too many colons in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[::1:502", "address [::1:502: missing ']' in address"},
  };
  for (const auto& c : bad) {
    auto hp = splitHostPort(c.in);
    ASSERT_FALSE(hp) << c.in;
    EXPECT_EQ(hp.error().message(), c.message);
  }
}

TEST(NetAddr, ResolvesIPv4Only) {
  auto ctx = Context::background().withTimeout(10s);
  auto a = resolveIPv4(ctx, "127.0.0.1:47808");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->toString(), "127.0.0.1:47808");
  // A name goes through the resolver.
  a = resolveIPv4(ctx, "localhost:47808");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->toString(), "127.0.0.1:47808");
  auto ip = lookupIPv4(ctx, "127.0.0.2");
  ASSERT_TRUE(ip);
  EXPECT_EQ(*ip, (std::array<uint8_t, 4>{127, 0, 0, 2}));

  a = resolveIPv4(ctx, "[::1]:47808");
  ASSERT_FALSE(a);
  // An IPv6 literal is a well-formed address, but there is no IPv4 address to give for it. The
  // message names the host alone, without brackets or port.
  EXPECT_EQ(a.error().message(), "address ::1: no suitable address found");
  // A port has 16 bits, so 65535 is the highest and 70000 is refused.
  a = resolveIPv4(ctx, "127.0.0.1:70000");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "address 127.0.0.1:70000: invalid port");
}

// The listener is there from the start, but `client` and `server` stay empty until a test calls
// connect(). They are optionals because a connection can only come from dial or accept.
class TcpPair : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = TcpListener::listen();
    ASSERT_TRUE(l) << l.error().message();
    listener = std::move(*l);
  }

  // Dials `address` and accepts the other end.
  void connect(const std::string& address) {
    // Accepting runs on its own thread while this one dials. The join has to come before the
    // ASSERTs: they return early on failure, and destroying a thread that was not joined ends the
    // program. It also makes `accepted` ready to read. If the dial fails, the accept ends with the
    // context, so the join does not wait forever.
    std::optional<Result<TcpConn>> accepted;
    std::thread acceptor([&] { accepted = listener->accept(ctx); });
    auto c = TcpConn::dial(ctx, address, 5s);
    acceptor.join();
    ASSERT_TRUE(c) << c.error().message();
    ASSERT_TRUE(*accepted) << accepted->error().message();
    client = std::move(*c);
    server = std::move(**accepted);
  }

  Context ctx = Context::background().withTimeout(10s);
  std::optional<TcpListener> listener;
  std::optional<TcpConn> client;
  std::optional<TcpConn> server;
};

TEST_F(TcpPair, ExchangesBytesOverLiteralsAndNames) {
  // The second round replaces the first pair of connections; the listener serves both.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    connect(host + ":" + std::to_string(listener->port()));
    const std::vector<uint8_t> mbap = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03};
    ASSERT_TRUE(client->writeAll(ctx, mbap));
    std::vector<uint8_t> got(mbap.size());
    ASSERT_TRUE(server->readFull(ctx, got));
    EXPECT_EQ(got, mbap);
    // Each end's remote address must be the other end's local one.
    EXPECT_EQ(client->remoteAddr(), listener->address());
    EXPECT_EQ(server->remoteAddr(), client->localAddr());
  }
}

TEST_F(TcpPair, ReadDeadlineIsTestableTimeout) {
  connect(listener->address());
  // The deadline is a point in time, not a duration, and holds for later reads too until it is
  // changed.
  client->setReadDeadline(Clock::now() + 30ms);
  uint8_t buf[4];
  auto n = client->read(ctx, buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(errIOTimeout));
  EXPECT_EQ(n.error().message(),
            "read tcp " + client->localAddr() + "->" + client->remoteAddr() + ": i/o timeout");

  // Lifting the deadline lets a later read wait for data again.
  client->setDeadline(std::nullopt);
  ASSERT_TRUE(server->writeAll(ctx, bytes("ok")));
  n = client->read(ctx, buf);
  ASSERT_TRUE(n) << n.error().message();
  // TCP may deliver fewer bytes than were sent, so one read is only sure to give at least one.
  EXPECT_GT(*n, 0u);
}

TEST_F(TcpPair, CancellationEndsABlockedRead) {
  connect(listener->address());
  auto [cctx, cancel] = ctx.withCancel();
  // The short sleep lets the read below block first, so that the cancellation has to wake it.
  // Nothing is sent, so no data can end the read.
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  uint8_t buf[4];
  auto n = client->read(cctx, buf);
  // Joined before the ASSERT, which would otherwise return with the thread still joinable.
  canceller.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(errCanceled)) << n.error().message();
}

TEST_F(TcpPair, PeerClosingIsReportedNotSignalled) {
  connect(listener->address());
  ASSERT_TRUE(server->writeAll(ctx, bytes("ab")));
  ASSERT_TRUE(server->close());
  std::vector<uint8_t> buf(4);
  // Two bytes arrive where four are wanted, so the end comes in the middle: errUnexpectedEOF.
  // Those two are then used up, and the next read meets the end with nothing before it, which is
  // plain errEOF.
  auto r = client->readFull(ctx, buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errUnexpectedEOF));
  auto n = client->read(ctx, buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(errEOF));

  // Writing to the closed peer fails (after its reset arrives) without SIGPIPE.
  Result<> w;
  // The first write can still succeed, because the kernel takes the bytes before the peer's reset
  // comes back. The loop tries up to 100 times, 5ms apart, so for about half a second. `w` starts
  // out as a success, which lets the loop begin.
  for (int i = 0; i < 100 && w; ++i) {
    w = client->writeAll(ctx, bytes("ping"));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message().starts_with("write tcp ")) << w.error().message();
}

TEST_F(TcpPair, DialFailuresNameTheAddress) {
  // The address is kept before the listener is closed. Nobody listens on that port afterwards, so
  // the dial is refused.
  const auto address = listener->address();
  ASSERT_TRUE(listener->close());
  auto c = TcpConn::dial(ctx, address, 5s);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "dial tcp " + address + ": connect: connection refused");

  c = TcpConn::dial(ctx, "10.0.0.1", 5s);
  ASSERT_FALSE(c);
  // The address could not be split, so no dial was tried and it is named in the inner message
  // only.
  EXPECT_EQ(c.error().message(), "dial tcp: address 10.0.0.1: missing port in address");

  auto [cctx, cancel] = ctx.withCancel();
  // Cancelled before the dial starts: the error must be the cancellation, not a failed lookup or a
  // refused connection.
  cancel();
  c = TcpConn::dial(cctx, "localhost:502", 5s);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(errCanceled)) << c.error().message();
}

TEST(TcpIPv6, DialsBracketedLiteral) {
  auto l = TcpListener::listen("[::1]:0");
  // Skipped, not failed, on machines without IPv6 on the loopback interface.
  if (!l) GTEST_SKIP() << "no IPv6 loopback: " << l.error().message();
  EXPECT_EQ(l->address(), "[::1]:" + std::to_string(l->port()));
  auto ctx = Context::background().withTimeout(10s);
  auto c = TcpConn::dial(ctx, l->address(), 5s);
  ASSERT_TRUE(c) << c.error().message();
  // No second thread is needed: the kernel completes the connection while it waits in the
  // listener's queue, and accept then picks it up.
  EXPECT_TRUE(l->accept(ctx));
}

TEST(TcpListen, AcceptEndsWithItsContext) {
  auto l = TcpListener::listen();
  ASSERT_TRUE(l);
  auto c = l->accept(Context::background().withTimeout(20ms));
  ASSERT_FALSE(c);
  // Nobody connects, so the context's time limit ends the wait. That gives errDeadlineExceeded,
  // not the errIOTimeout of a deadline set on the connection.
  EXPECT_TRUE(c.error().is(errDeadlineExceeded));
}

}  // namespace
}  // namespace korvane::platform
