/*
 * Turns what a receiver hears into receptions and answers reads from them. Listen takes one
 * telegram through the link layer and the decoder; Read calls receptionOf for each address, which
 * looks among the telegrams set aside earlier and then listens until the wanted meter sends. Open
 * has to come before Listen, as it sets up the receiver and the decoding state.
 */
#include "proto/wmbus/client.hpp"

#include "base/text.hpp"

namespace korvane::wmbus {
namespace {

// ID and MeterID return references, so the empty answer needs an object that outlives the call.
const std::string kNone;
// Meters heard while waiting for another are kept this many at most: an
// area full of meters nobody reads must not grow the client for ever.
constexpr size_t kMaxHeard = 4096;

}  // namespace

const std::string& Reception::ID() const {
  return Got ? Got->ID : kNone;
}

const std::string& Reception::MeterID() const {
  return Got ? Got->MeterID : kNone;
}

void Reception::writeJSON(json::Writer& w) const {
  w.beginObject();
  if (!Heard.Mode.empty()) w.member("mode", Heard.Mode);
  if (Heard.RSSI) w.member("rssi_dbm", *Heard.RSSI);
  if (Got) {
    Got->writeFields(w);
  } else {
    w.member("result", outcomeName(Outcome::Failed));
    w.member("error", Got.error().message());
  }
  w.endObject();
}

Result<> Client::Open(const Context& ctx, const proto::DeviceURI& uri) {
  if (const auto path = uri.Param("keys"); path && !path->empty()) {
    keys_ = TRY(KeyRing::Load(*path));
  }
  // Holds a pointer into keys_, so it is set after the keys are loaded, and keys_ has to stay in
  // place while decoding goes on.
  state_ = DecodeState{.Keys = keys_ ? &*keys_ : nullptr, .Formats = {}};
  receiver_ = TRY(OpenReceiver(ctx, uri));
  source_ = uri.Path();
  return {};
}

Result<> Client::Close() {
  receiver_.reset();
  return {};
}

Result<std::optional<Reception>> Client::Listen(const Context& ctx) {
  if (!receiver_) return fail(errorf("wmbus: receiver not open"));
  auto heard = TRY(receiver_->Next(ctx));
  if (!heard) return std::optional<Reception>();
  Reception r{.Heard = std::move(*heard), .Got = fail(Error("not heard"))};
  auto link = readLinkFrame(r.Heard.Bytes);
  // An unreadable link layer is not an error of Listen: the reason goes into Got, and the caller
  // still has the raw bytes.
  r.Got = link ? decodeTelegram(*link, state_) : Result<Telegram>(fail(link.error()));
  return std::optional<Reception>(std::move(r));
}

proto::Value readingOf(const proto::ReadSpec& spec, const Reception& r) {
  proto::Value v{.Spec = spec, .Bytes = r.Heard.Bytes, .Decoded = {}, .TS = r.Heard.At};
  if (r.Got && r.Got->Frame) {
    v.Decoded = std::shared_ptr<const proto::DecodedObject>(r.Got->Frame);
  }
  return v;
}

Result<Reception> Client::receptionOf(const Context& ctx, const std::string& id) {
  // Extracting removes the entry, so a stored telegram answers one read and the next read waits
  // for a new one.
  if (auto seen = heard_.extract(id)) return std::move(seen.mapped());
  for (;;) {
    auto r = Listen(ctx);
    if (!r && r.error().is(errDeadlineExceeded)) {
      return fail(wrapf(r.error(), "no telegram from meter {} heard", id));
    }
    if (!r) return fail(r.error());
    if (!*r) return fail(errorf("no telegram from meter {} in {}", id, source_));
    if ((*r)->ID() == id || (*r)->MeterID() == id) return std::move(**r);
    // Without a link layer there is no meter to file it under.
    if (!(*r)->Got) continue;
    if (heard_.size() >= kMaxHeard) heard_.clear();
    heard_.insert_or_assign((*r)->MeterID(), std::move(**r));
  }
}

Result<std::vector<proto::Value>> Client::Read(const Context& ctx,
                                               std::span<const proto::ReadSpec> specs) {
  std::vector<proto::Value> values;
  for (const proto::ReadSpec& spec : specs) {
    if (spec.Kind != "wmbus") {
      return fail(errorf("wmbus: cannot read {} addresses (want wmbus/<8-digit id>)", spec.Kind));
    }
    // While this waits for meter A, a telegram from B is set aside, so a later spec for B is
    // answered without waiting.
    const Reception r = TRY(receptionOf(ctx, spec.Secondary));
    if (!r.Got) return fail(wrapf(r.Got.error(), "meter {}", spec.Secondary));
    if (r.Got->Result != Outcome::Decoded) {
      return fail(errorf("meter {}: {}", spec.Secondary, r.Got->Why));
    }
    values.push_back(readingOf(spec, r));
  }
  return values;
}

Result<> Client::Write(const Context&, const proto::ReadSpec&, std::string_view) {
  return fail(errorf("wmbus: meters only send; nothing can be written to them"));
}

std::unique_ptr<proto::Client> NewClient() {
  return std::make_unique<Client>();
}

}  // namespace korvane::wmbus
