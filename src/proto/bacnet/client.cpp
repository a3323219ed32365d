/*
 * Opens one BACnet/IP device, makes sure it is the instance the URI names, and turns reads and
 * writes into confirmed requests. Open dials the socket and calls findDevice, which sends Who-Is
 * and, if no I-Am comes, reads the device's own identifier. The answer sets `peer` and the route
 * that later requests take. `tx` works on the socket in `conn`, so the two are made and dropped
 * together, and a null `tx` is how Read and WriteProperty know the client is not open.
 */
#include "proto/bacnet/client.hpp"

#include <chrono>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "platform/netaddr.hpp"
#include "proto/bacnet/bvlc.hpp"
#include "proto/bacnet/debug.hpp"
#include "proto/bacnet/decoded.hpp"
#include "proto/bacnet/write_value.hpp"
#include "proto/objectref.hpp"

namespace korvane::bacnet {

std::unique_ptr<Client> NewClient() {
  return std::make_unique<Client>();
}

Result<Duration> ReadBudget(const proto::DeviceURI& uri, size_t reads) {
  const URIConfig c = TRY(parseURI(uri));
  Duration whoIs{}, read{};
  // Mirrors the waits of whoIs, where the first attempt goes out at once, and counts a pause
  // before every attempt of a read. With timeout=3s and retries=2, the Who-Is part is 9s plus
  // backoffs 1 and 2, and each read is 9s plus backoffs 0, 1 and 2.
  for (int attempt = 0; attempt <= c.retries; attempt++) {
    whoIs += c.timeout + (attempt > 0 ? backoff(c.pace, attempt) : Duration::zero());
    read += c.timeout + backoff(c.pace, attempt);
  }
  // The fallback read of the identifier in findDevice, counted as a single attempt.
  const Duration confirm = c.pace + c.timeout;
  return whoIs + confirm + read * static_cast<int64_t>(reads);
}

Result<> Client::Open(const Context& ctx, const proto::DeviceURI& uri) {
  cfg = TRY(parseURI(uri));
  auto remote = platform::resolveIPv4(ctx, cfg.hostport);
  if (!remote) return fail(wrapf(remote.error(), "resolve {}", cfg.hostport));
  auto sock = platform::UdpSocket::dial(*remote);
  if (!sock) return fail(wrapf(sock.error(), "dial {}", cfg.hostport));
  // The socket has to be in its final place before the Transactor is built, since that is given
  // `*conn`.
  conn = std::move(*sock);
  tx = std::make_unique<Transactor>(*conn, cfg.pace, cfg.timeout, cfg.retries);
  // The URI's route, if any, already applies to the identifier read inside findDevice.
  tx->setRoute(cfg.route);
  debugf("open {} device={} timeout={} pace={} retries={}", cfg.hostport, cfg.device,
         formatDuration(cfg.timeout), formatDuration(cfg.pace), cfg.retries);

  auto found = findDevice(ctx, *remote);
  // From here on a failure must drop the socket and the engine, or the client would look open to
  // Read without its device having been verified.
  if (!found) {
    discardResult(drop(), "the failed look-up is the error to report");
    return fail(found.error());
  }
  // Reached with another instance in two ways: an I-Am from the host itself, which awaitIAm lets
  // through, or the identifier read, which accepts whatever device number comes back.
  if (found->iam.device.Instance != cfg.device) {
    discardResult(drop(), "the mismatch is the error to report");
    return fail(errorf(
        "device instance mismatch: URI says device={}, I-Am reports {} — refusing to read the "
        "wrong device",
        cfg.device, found->iam.device.Instance));
  }
  // Stored after the check, so `peer` describes a device that matched. The filter for
  // notifications compares against it.
  peer = found->iam;
  // A device behind a router is asked through it from here on.
  tx->setRoute(found->source);
  debugf("i-am device={} vendor={} max-apdu={}{}", peer.device.Instance, peer.vendorID,
         peer.maxAPDU,
         found->source
             ? fmt::format(" network={} mac={}", found->source->net, macText(found->source->mac))
             : "");
  return {};
}

Result<Client::Heard> Client::findDevice(const Context& ctx, const platform::Ipv4Addr& remote) {
  // Many devices answer Who-Is with a broadcast to the BACnet port, which
  // the connected socket never hears; listen there too when the port is
  // free (shared with other BACnet programs on this host).
  // With bbmd= a socket registered as a foreign device hears them instead,
  // forwarded by the BBMD, which also broadcasts the Who-Is on its network.
  std::optional<platform::UdpSocket> listener;
  // A BBMD named in the URI is a requirement, so failing to bind or register ends the search. The
  // shared listener below is a bonus: without it the connected socket still hears direct answers.
  if (cfg.bbmd) {
    listener = TRY(platform::UdpSocket::bind("0.0.0.0:0"));
    foreign = TRY(registerForeign(ctx, *listener));
  } else if (auto shared =
                 platform::UdpSocket::bindShared(fmt::format("0.0.0.0:{}", remote.port))) {
    listener = std::move(*shared);
  } else {
    debugf("no broadcast listener: {}", shared.error());
  }
  auto iam = whoIs(ctx, listener ? &*listener : nullptr, remote);
  // The registration served the Who-Is alone; it lapses with its time to live.
  foreign.reset();
  if (listener) discardResult(listener->close(), "the answer, if any, is in; the socket is done");
  if (iam) return iam;
  // Silence alone leads to the fallback. Any other error, such as a cancelled context, would not
  // be cured by another request.
  if (!iam.error().is(errTimeout)) return fail(wrapf(iam.error(), "who-is {}", cfg.hostport));

  // No I-Am at all: a device that does not take part in Who-Is may still
  // answer a read of its own identifier.
  debugf("no i-am; reading the device's object-identifier");
  auto ack = tx->request(
      ctx,
      [&](uint8_t invokeID) {
        // Asks for the wildcard instance and not for cfg.device, so that a device with another
        // number still answers and Open can report the mismatch.
        return encodeReadProperty(invokeID, objectTypeDevice, wildcardInstance,
                                  propObjectIdentifier, -1);
      },
      0);
  if (!ack) {
    if (!ack.error().is(errTimeout)) {
      return fail(wrapf(ack.error(), "who-is {}: no I-Am after {} attempts, read device id",
                        cfg.hostport, cfg.retries + 1));
    }
    return fail(
        errorf("no answer from BACnet device {} at {} (check the device instance and the "
               "address)",
               cfg.device, cfg.hostport));
  }
  const ReadPropertyAck rp = TRY(decodeReadPropertyACK(*ack));
  // Exactly one value, and that an object identifier, is accepted; a list or another datatype
  // leaves `id` null.
  const ObjectID* id = rp.values.size() == 1 ? std::get_if<ObjectID>(&rp.values[0]) : nullptr;
  if (id == nullptr || id->Type != objectTypeDevice) {
    return fail(errorf("who-is {}: no I-Am, and the device's object-identifier is not a device",
                       cfg.hostport));
  }
  // Just the identifier is known in this case; the other fields of the I-Am keep their defaults.
  // Returning cfg.route means Open sets the same route again.
  return Heard{.iam = IAmInfo{.device = *id}, .source = cfg.route};
}

Result<Client::Heard> Client::whoIs(const Context& ctx, platform::UdpSocket* listener,
                                    const platform::Ipv4Addr& remote) {
  const std::vector<uint8_t> apdu = encodeWhoIs(cfg.device);
  std::optional<Error> last;
  // Sends cfg.retries + 1 times, so retries=2 makes three attempts. The count must not be
  // negative, because `last` is filled by the first pass and dereferenced after the loop.
  for (int attempt = 0; attempt <= cfg.retries; attempt++) {
    if (attempt >= 1) TRY(ctx.sleep(backoff(cfg.pace, attempt)));
    // On the route the URI gives, or else to every network: the host takes
    // that as its own, and a router passes it on to the devices behind it.
    const NetAddress to = cfg.route ? *cfg.route : NetAddress{.net = globalNetwork};
    TRY(tx->sendUnconfirmed(ctx, apdu, to));
    // The same request goes out a second time through the BBMD, for devices that the datagram to
    // the host does not reach.
    if (foreign) TRY(foreign->Broadcast(ctx, encodeNPDU(false, apdu, to)));
    auto iam = awaitIAm(ctx, listener, remote);
    if (iam) return iam;
    // Kept for the final error: findDevice tests it for errTimeout to decide on the fallback.
    last = iam.error();
  }
  return fail(wrapf(*last, "no I-Am after {} attempts", cfg.retries + 1));
}

Result<Client::Heard> Client::awaitIAm(const Context& ctx, platform::UdpSocket* listener,
                                       const platform::Ipv4Addr& remote) {
  ApduReceiver rx(ctx, *conn, cfg.timeout);
  if (listener) TRY(rx.alsoListen(*listener, remote.ip));
  // Ends with an acceptable I-Am or with the receiver's error. Unreadable and unrelated datagrams
  // are skipped and do not use up an attempt.
  for (;;) {
    const ApduReceiver::Received got = TRY(rx.next());
    auto iam = decodeIAm(got.apdu);
    if (!iam) {
      debugf("drop bad i-am: {}", iam.error());
      continue;
    }
    // Decoded without error but empty: the datagram was not an I-Am.
    if (!*iam) continue;
    // With device=1234 and no route in the URI, an I-Am for 99 straight from the host is returned,
    // and Open refuses it. One for 99 with a router's source address is dropped, and the wait goes
    // on for 1234.
    const bool wanted = (*iam)->device.Instance == cfg.device;
    if (cfg.route) {
      // The route is given: only that device's answer counts.
      if (wanted && got.source == cfg.route) return Heard{**iam, got.source};
    } else if (wanted || !got.source) {
      // Devices behind a router answer for themselves; the host itself
      // answering for another instance is the wrong device.
      return Heard{**iam, got.source};
    }
    debugf("drop i-am of device {} (want {})", (*iam)->device.Instance, cfg.device);
  }
}

Result<ForeignDevice> Client::registerForeign(const Context& ctx, platform::UdpSocket& sock) {
  auto bbmd = platform::resolveIPv4(ctx, *cfg.bbmd);
  if (!bbmd) return fail(wrapf(bbmd.error(), "resolve {}", *cfg.bbmd));
  return ForeignDevice::Register(ctx, sock, *bbmd, cfg.ttl, cfg.timeout, cfg.retries);
}

Result<> Client::Close() {
  // Closing a client that was never opened, or closing twice, succeeds and does nothing.
  if (!conn) return {};
  return drop();
}

Result<> Client::drop() {
  // The engine goes first because it works on the socket. Callers must make sure `conn` holds one.
  // The result of closing is returned after both are gone, so even a failed close leaves the
  // client closed.
  tx.reset();
  auto closed = conn->close();
  conn.reset();
  return closed;
}

Result<ReadPropertyAck> Client::readProperty(const Context& ctx, uint16_t objectType,
                                             uint32_t instance, uint32_t property,
                                             int64_t arrayIndex) {
  // The encoder is a callback because the Transactor supplies the invoke ID that goes into the
  // request.
  const std::vector<uint8_t> reply = TRY(tx->request(ctx, [&](uint8_t invokeID) {
    return encodeReadProperty(invokeID, objectType, instance, property, arrayIndex);
  }));
  return decodeReadPropertyACK(reply);
}

Result<std::vector<proto::Value>> Client::Read(const Context& ctx,
                                               std::span<const proto::ReadSpec> specs) {
  if (!tx) return fail(errorf("client not open"));
  std::vector<proto::Value> values;
  // One request per spec, in order. The first failure ends the call, and the values read before it
  // are not returned.
  for (const proto::ReadSpec& spec : specs) values.push_back(TRY(readSpec(ctx, spec)));
  return values;
}

Result<ObjectRef> Client::refOf(const proto::ReadSpec& spec) const {
  if (spec.Kind != "bacnet") {
    return fail(errorf("unsupported kind {} for bacnet client", quote(spec.Kind)));
  }
  auto ref = ParseObjectRef(spec.Object);
  if (!ref) return fail(wrapf(ref.error(), "object {}", quote(spec.Object)));
  return ref;
}

Error Client::noAnswer(const proto::ReadSpec& spec, const Error& cause) const {
  // With retries=2 and timeout=3s this reads "after 3 attempts of 3s". When the context's deadline
  // ended the wait, fewer attempts may have been made, so no count is given.
  const std::string waited =
      cause.is(errTimeout)
          ? fmt::format("after {} attempts of {}", cfg.retries + 1, formatDuration(cfg.timeout))
          : std::string("in the time given");
  return Error::wrapping(
      fmt::format("read {}: no answer from BACnet device {} at {} {}: check that it is on line "
                  "(korvane scan 'bacnet+ip://{}?device={}'), or give it longer with timeout= "
                  "or retries= in the URI",
                  spec.Object, cfg.device, cfg.hostport, waited, cfg.hostport, cfg.device),
      cause);
}

Result<proto::Value> Client::readSpec(const Context& ctx, const proto::ReadSpec& spec) {
  const ObjectRef ref = TRY(refOf(spec));
  auto ack = readProperty(ctx, ref.type, ref.instance, ref.property, ref.arrayIndex);
  // Cancellation is ruled out first, since an error may match more than one kind and a caller who
  // gave up should not be told to check the device.
  if (!ack && !ack.error().is(errCanceled) &&
      (ack.error().is(errTimeout) || ack.error().is(errDeadlineExceeded))) {
    return fail(noAnswer(spec, ack.error()));
  }
  if (!ack) return fail(wrapf(ack.error(), "read {}", spec.Object));
  // Moves `raw` out of the acknowledgement and leaves `values` in place for toDecoded.
  return proto::Value{.Spec = spec,
                      .Bytes = std::move(ack->raw),
                      .Decoded = toDecoded(ack->values, {ref.type, ref.property}),
                      .TS = std::chrono::system_clock::now()};
}

Result<> Client::Write(const Context& ctx, const proto::ReadSpec& spec, std::string_view value) {
  // The value read back is discarded, but a failure to read it back still counts as a failure of
  // Write.
  TRY(WriteProperty(ctx, spec, value, std::nullopt));
  return {};
}

Result<proto::Value> Client::WriteProperty(const Context& ctx, const proto::ReadSpec& spec,
                                           std::string_view value,
                                           std::optional<uint8_t> priority) {
  if (!tx) return fail(errorf("client not open"));
  const ObjectRef ref = TRY(refOf(spec));
  // The text is converted before anything is sent, so a value that does not fit the property never
  // reaches the device.
  const AppValue v = TRY(writeValueFor(ref, value));
  std::vector<uint8_t> encoded;
  appendAppValue(encoded, v);
  const ObjectID object{ref.type, ref.instance};
  const std::vector<uint8_t> reply = TRY(tx->request(ctx, [&](uint8_t invokeID) {
    return encodeWriteProperty(invokeID, object, ref.property, ref.arrayIndex, encoded, priority);
  }));
  // A SimpleAck has three octets: the PDU type, the invoke ID and the service acknowledged. The
  // length is tested before the third is read.
  if (pduType(reply) != PduType::SimpleAck || reply.size() < 3 ||
      reply[2] != serviceWriteProperty) {
    return fail(
        errorf("writeproperty: the device answered with something else than its "
               "acknowledgement (pdu type 0x{:02x})",
               reply[0] & 0xF0));
  }
  // The device has acknowledged the write by now, so an error from here means that the read-back
  // failed, not that the value was refused.
  return readSpec(ctx, spec);
}

}  // namespace korvane::bacnet
