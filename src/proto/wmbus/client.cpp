#include "proto/wmbus/client.hpp"

#include "base/text.hpp"

namespace korvane::wmbus {
namespace {

const std::string kNone;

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

Result<std::vector<proto::Value>> Client::Read(const Context& ctx,
                                               std::span<const proto::ReadSpec> specs) {
  std::vector<proto::Value> values;
  for (const proto::ReadSpec& spec : specs) {
    if (spec.Kind != "wmbus") {
      return fail(errorf("wmbus: cannot read {} addresses (want wmbus/<8-digit id>)", spec.Kind));
    }
    for (;;) {
      auto r = Listen(ctx);
      if (!r && (r.error().is(errDeadlineExceeded))) {
        return fail(wrapf(r.error(), "no telegram from meter {} heard", spec.Secondary));
      }
      if (!r) return fail(r.error());
      if (!*r) return fail(errorf("no telegram from meter {} in {}", spec.Secondary, source_));
      if ((*r)->ID() != spec.Secondary && (*r)->MeterID() != spec.Secondary) continue;
      const Telegram& t = *(*r)->Got;
      if (t.Result != Outcome::Decoded) return fail(errorf("meter {}: {}", spec.Secondary, t.Why));
      values.push_back(readingOf(spec, **r));
      break;
    }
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
