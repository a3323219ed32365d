// The client's life and its link-layer operations: opening the backend a
// URI names, closing it, timing, and the serial controls of diagnose.

#include "proto/mbus/client.hpp"

#include "proto/mbus/link_uri.hpp"

namespace korvane::mbus {

std::unique_ptr<Client> NewClient() {
  return std::make_unique<Client>();
}

// The link starts on a closed backend, so an exchange before Open fails with an error and needs no
// null test.
Client::Client() : link_(closedBackend(false), defaultTimeout) {}

Client::~Client() {
  discardResult(Close(), "a destructor has nobody to tell; Close() first to see the error");
}

Result<> Client::Open(const Context& ctx, const proto::DeviceURI& uri) {
  std::lock_guard lock(mu_);
  const Duration timeout = timeoutParam(uri);
  std::unique_ptr<Backend> backend;
  if (uri.Scheme() == "mbus+rtu") {
    // Set before closeLocked, which picks the closed backend by it. If the open below fails, the
    // client stays closed and its serial controls answer for the right transport.
    serialLine_ = true;
    closeLocked();
    backend = TRY(openSerialBackend(uri.Path(), serialParams(uri), timeout));
    where_ = {uri.Text(), platform::formatSettings(serialParams(uri))};
  } else if (uri.Scheme() == "mbus+tcp") {
    serialLine_ = false;
    closeLocked();
    backend = TRY(dialGatewayBackend(ctx, uri.HostPort(), timeout));
    where_ = {uri.Text(), ""};
  } else {
    closeLocked();
    return fail(errorf("unsupported scheme: {}", uri.Scheme()));
  }
  // Taken before the move below, which leaves `backend` null.
  gap_ = backend->interFrameGap().count();
  link_.use(std::move(backend), timeout);
  return {};
}

Result<> Client::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
  return {};
}

// Needs mu_ held. Open calls this and not Close, which would lock the same non-recursive mutex
// again.
void Client::closeLocked() {
  link_.use(closedBackend(serialLine_), link_.timeout());
}

Result<> Client::StartPipeReader() {
  std::lock_guard lock(mu_);
  return link_.backend().restart();
}

Result<> Client::RestartPipeReader() {
  std::lock_guard lock(mu_);
  return link_.backend().restart();
}

// Lasts until the next successful Open, which sets the timeout from its URI.
void Client::SetTimeout(Duration d) {
  std::lock_guard lock(mu_);
  link_.setTimeout(d);
}

Duration Client::InterFrameGap() const {
  return Duration(gap_.load());
}

Result<> Client::ReconfigureSerial(int baud, int dataBits, platform::Parity parity,
                                   platform::StopBits stopBits) {
  std::lock_guard lock(mu_);
  Backend& backend = link_.backend();
  TRY(backend.reconfigure({baud, dataBits, parity, stopBits}));
  // The gap follows the baud rate: 99 bit times are about 41 ms at 2400 baud, but about 10 ms at
  // 9600, where the 20 ms minimum applies.
  gap_ = backend.interFrameGap().count();
  return {};
}

Result<> Client::FlushBuffers() {
  std::lock_guard lock(mu_);
  return link_.backend().flush();
}

Result<> Client::SendShort(const Context& ctx, uint8_t c, uint8_t a) {
  std::lock_guard lock(mu_);
  return link_.sendShort(ctx, c, a);
}

// The lock is released between SendShort and this call, so a caller pairing them must keep other
// threads off the client meanwhile. A byte other than E5 gives false; a failed read gives the
// error.
Result<bool> Client::ReadAck(const Context& ctx) {
  std::lock_guard lock(mu_);
  return TRY(link_.readByte(ctx)) == ackByte;
}

}  // namespace korvane::mbus
