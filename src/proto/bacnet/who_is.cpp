#include "proto/bacnet/who_is.hpp"

#include <algorithm>
#include <map>

#include "base/duration.hpp"
#include "proto/bacnet/apdu.hpp"
#include "proto/bacnet/bvlc.hpp"
#include "proto/bacnet/debug.hpp"
#include "proto/bacnet/enums.hpp"
#include "proto/bacnet/foreign.hpp"
#include "proto/bacnet/npdu.hpp"
#include "proto/bacnet/rpm.hpp"
#include "proto/bacnet/transactor.hpp"
#include "proto/bacnet/uri.hpp"
#include "proto/objectref.hpp"

namespace korvane::bacnet {

namespace {

constexpr uint32_t propSegmentationSupported = 107;
constexpr int silentInARow = 3;
constexpr int receiveBuffer = 4 << 20;

// The I-Ams heard, each device once.
class Heard {
 public:
  void add(const IAmInfo& iam, const platform::Ipv4Addr& from,
           const std::optional<NetAddress>& route) {
    const uint32_t instance = iam.device.Instance;
    if (auto it = devices_.find(instance); it != devices_.end()) {
      if (it->second.Address != from || it->second.Route != route) twice_[instance]++;
      return;
    }
    if (devices_.size() >= maxListedDevices) {
      beyond_++;
      return;
    }
    devices_[instance] = FoundDevice{.Instance = instance,
                                     .Address = from,
                                     .Route = route,
                                     .VendorID = iam.vendorID,
                                     .MaxAPDU = iam.maxAPDU,
                                     .Segmentation = iam.segmentation};
  }

  DeviceList list() const {
    DeviceList out;
    for (const auto& [instance, d] : devices_) out.Devices.push_back(d);
    for (const auto& [instance, times] : twice_) {
      out.Notes.push_back(fmt::format(
          "device {} answered from another address too ({} more I-Am(s)); listed as heard first",
          instance, times));
    }
    if (beyond_ > 0) {
      out.Notes.push_back(
          fmt::format("{} more I-Ams past {} devices not listed (narrow it with "
                      "device=LOW-HIGH)",
                      beyond_, maxListedDevices));
    }
    return out;
  }

 private:
  std::map<uint32_t, FoundDevice> devices_;
  std::map<uint32_t, size_t> twice_;
  size_t beyond_ = 0;
};

// The name, model and vendor of `d`: one ReadPropertyMultiple, or three
// ReadProperty where the device refuses it.
Result<> readNames(const Context& ctx, const URIConfig& cfg, FoundDevice& d) {
  auto sock = TRY(platform::UdpSocket::dial(d.Address));
  Transactor tx(sock, cfg.pace, cfg.timeout, cfg.retries);
  tx.setRoute(d.Route);
  const ObjectID device{objectTypeDevice, d.Instance};
  const uint32_t props[] = {propObjectName, propModelName, propVendorName};
  std::string* fields[] = {&d.Name, &d.Model, &d.Vendor};

  const ReadAccessSpec spec{device, {{props[0]}, {props[1]}, {props[2]}}};
  auto reply = tx.request(ctx, [&](uint8_t invokeID) {
    return encodeReadPropertyMultiple(invokeID, std::span(&spec, 1));
  });
  if (reply) {
    auto results = decodeReadPropertyMultipleACK(*reply);
    if (results && results->size() == 1) {
      for (const PropertyResult& r : results->front().properties) {
        const auto* p = std::find(std::begin(props), std::end(props), r.ref.property);
        if (p == std::end(props) || r.values.size() != 1) continue;
        if (const auto* text = std::get_if<std::string>(&r.values[0])) {
          *fields[p - std::begin(props)] = *text;
        }
      }
      discardResult(sock.close(), "the names are in");
      return {};
    }
  } else if (lostDevice(reply.error())) {
    return fail(reply.error());
  }
  for (size_t i = 0; i < std::size(props); i++) {
    auto ack = tx.request(ctx, [&](uint8_t invokeID) {
      return encodeReadProperty(invokeID, objectTypeDevice, d.Instance, props[i], -1);
    });
    if (!ack) {
      if (lostDevice(ack.error())) return fail(ack.error());
      continue;
    }
    auto rp = decodeReadPropertyACK(*ack);
    if (rp && rp->values.size() == 1) {
      if (const auto* text = std::get_if<std::string>(&rp->values[0])) *fields[i] = *text;
    }
  }
  discardResult(sock.close(), "the names are in");
  return {};
}

}  // namespace

std::string segmentationName(uint32_t segmentation) {
  if (auto name = enumName({objectTypeDevice, propSegmentationSupported}, segmentation)) {
    return std::string(*name);
  }
  return std::to_string(segmentation);
}

std::string FoundDevice::URI(std::string_view scheme) const {
  std::string uri = fmt::format("{}://{}?device={}", scheme, Address.toString(), Instance);
  if (Route) uri += fmt::format("&dnet={}&dadr={}", Route->net, macText(Route->mac));
  return uri;
}

void FoundDevice::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.member("instance", Instance);
  w.member("address", Address.toString());
  if (Route) {
    w.member("network", Route->net);
    w.member("mac", macText(Route->mac));
  }
  w.member("vendor_id", VendorID);
  w.member("max_apdu", MaxAPDU);
  w.member("segmentation", segmentationName(Segmentation));
  if (!Name.empty()) w.member("name", Name);
  if (!Model.empty()) w.member("model", Model);
  if (!Vendor.empty()) w.member("vendor", Vendor);
  w.endObject();
}

void DeviceList::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("devices");
  w.beginArray();
  for (const FoundDevice& d : Devices) w.value(d);
  w.endArray();
  if (!Notes.empty()) {
    w.key("notes");
    w.beginArray();
    for (const std::string& n : Notes) w.value(n);
    w.endArray();
  }
  w.endObject();
}

Result<DeviceList> DiscoverDevices(const Context& ctx, const proto::DeviceURI& uri,
                                   Duration listen) {
  const URIConfig cfg = TRY(parseURI(uri, Devices::Any));
  auto target = platform::resolveIPv4(ctx, cfg.hostport);
  if (!target) return fail(wrapf(target.error(), "resolve {}", cfg.hostport));
  auto sock = platform::UdpSocket::bind("0.0.0.0:0");
  if (!sock) return fail(wrapf(sock.error(), "who-is {}", cfg.hostport));
  TRY(sock->allowBroadcast());
  // A site's I-Ams come all at once.
  TRY(sock->setReceiveBuffer(receiveBuffer));
  // Devices that answer by broadcast reach the BACnet port, not ours.
  auto listener = platform::UdpSocket::bindShared(fmt::format("0.0.0.0:{}", target->port));
  if (!listener) debugf("no broadcast listener: {}", listener.error());

  const std::vector<uint8_t> apdu =
      cfg.range ? encodeWhoIs(cfg.range->low, cfg.range->high) : encodeWhoIsAll();
  // To every network, so that routers pass it on; on the route, when given.
  const NetAddress to = cfg.route ? *cfg.route : NetAddress{.net = globalNetwork};
  const std::vector<uint8_t> npdu = encodeNPDU(false, apdu, to);
  // A foreign device has the BBMD broadcast its Who-Is and forward it the I-Ams.
  std::optional<ForeignDevice> foreign;
  if (cfg.bbmd) {
    auto bbmd = platform::resolveIPv4(ctx, *cfg.bbmd);
    if (!bbmd) return fail(wrapf(bbmd.error(), "resolve {}", *cfg.bbmd));
    foreign = TRY(ForeignDevice::Register(ctx, *sock, *bbmd, cfg.ttl, cfg.timeout, cfg.retries));
    if (auto sent = foreign->Broadcast(ctx, npdu); !sent) {
      return fail(wrapf(sent.error(), "who-is through BBMD {}", *cfg.bbmd));
    }
  }
  if (auto sent = sock->sendTo(ctx, *target, encodeBVLC(bvlcOriginalUnicastNPDU, npdu)); !sent) {
    return fail(wrapf(sent.error(), "who-is {}", cfg.hostport));
  }
  debugf("who-is {} listen={}", cfg.hostport, formatDuration(listen));

  Heard heard;
  const TimePoint end = Clock::now() + listen;
  for (TimePoint now = Clock::now(); now < end; now = Clock::now()) {
    // A window longer than half the registration's time to live renews it
    // on the way (what arrives while the BBMD answers is not heard).
    const Duration part = foreign ? std::min<Duration>(end - now, cfg.ttl / 2) : end - now;
    ApduReceiver rx(ctx, *sock, part);
    if (listener) TRY(rx.alsoListen(*listener));
    for (;;) {
      auto got = rx.next();
      if (!got) {
        if (got.error().is(errTimeout)) break;  // this part of the window is over
        // A refused port (ICMP) says nothing of the others that answered.
        if (platform::errnoOf(got.error())) continue;
        return fail(wrapf(got.error(), "who-is {}", cfg.hostport));
      }
      auto iam = decodeIAm(got->apdu);
      if (!iam) {
        debugf("drop bad i-am: {}", iam.error());
      } else if (*iam) {
        heard.add(**iam, got->from, got->source);
      }
    }
    if (foreign && Clock::now() < end) TRY(foreign->Renew(ctx));
  }
  if (listener) discardResult(listener->close(), "the window is over");
  discardResult(sock->close(), "the window is over");

  DeviceList list = heard.list();
  // Where several devices in a row behind one router stay silent, the
  // network behind it is taken for down and its other devices are not asked.
  std::map<std::pair<std::string, uint16_t>, int> silent;
  std::map<std::pair<std::string, uint16_t>, size_t> skipped;
  for (FoundDevice& d : list.Devices) {
    TRY(ctx.err());
    const auto network = std::pair{d.Address.toString(), d.Route ? d.Route->net : uint16_t{0}};
    if (silent[network] >= silentInARow) {
      skipped[network]++;
      continue;
    }
    auto named = readNames(ctx, cfg, d);
    if (!named) {
      list.Notes.push_back(fmt::format("device {}: names not read: {}", d.Instance, named.error()));
    }
    silent[network] = named || !lostDevice(named.error()) ? 0 : silent[network] + 1;
  }
  for (const auto& [network, count] : skipped) {
    list.Notes.push_back(fmt::format(
        "names not read for {} more devices at {} network {}: {} before them did not answer", count,
        network.first, network.second, silentInARow));
  }
  return list;
}

}  // namespace korvane::bacnet
