// The register and coil operations of the Modbus client: Read and Write of
// the client contract, on top of exchange.

#include <algorithm>
#include <chrono>

#include "base/ascii.hpp"
#include "proto/modbus/client.hpp"
#include "proto/modbus/coils.hpp"
#include "proto/modbus/debug.hpp"
#include "proto/modbus/formats.hpp"
#include "proto/modbus/pdu.hpp"

namespace korvane::modbus {

namespace {

// The read function of each kind; 0 for kinds Modbus does not read.
uint8_t readFunction(std::string_view kind) {
  if (kind == "coil") return 1;
  if (kind == "discrete") return 2;
  if (kind == "holding") return 3;
  if (kind == "input") return 4;
  return 0;
}

// True when `err` is the device saying it does not know function `fc`.
bool isIllegalFunction(const Error& err, uint8_t fc) {
  // Errors that are not device exceptions, such as a timeout, give a null pointer here and so
  // never trigger the fallback to a multiple write.
  const ExceptionError* ex = err.as<ExceptionError>();
  return ex != nullptr && ex->FC == fc && ex->Code == 1;
}

}  // namespace

Result<Range> rangeOf(const proto::ReadSpec& spec) {
  const uint8_t fc = readFunction(spec.Kind);
  if (fc == 0) return fail(errorf("unsupported kind for read: {}", spec.Kind));
  const uint16_t count = spec.Count != 0 ? spec.Count : isMultiRegisterFormat(spec.Format) ? 2 : 1;
  return Range{fc, spec.Addr, count};
}

Result<proto::Value> valueOf(const proto::ReadSpec& spec, std::vector<uint8_t> bytes) {
  proto::Value v{spec, std::move(bytes), {}, std::chrono::system_clock::now(), {}};
  if (spec.Kind == "coil" || spec.Kind == "discrete") {
    const size_t count = std::max<size_t>(spec.Count, 1);
    for (size_t i = 0; i < count && i / 8 < v.Bytes.size(); ++i) {
      v.Values.emplace_back(((v.Bytes[i / 8] >> (i % 8)) & 1) != 0);
    }
    if (!v.Values.empty()) v.Decoded = v.Values.front();
    return v;
  }
  if (spec.Format.empty()) return v;
  const std::string format = asciiLower(spec.Format);
  const size_t width = isMultiRegisterFormat(format) ? 4 : 2;
  for (size_t at = 0; at == 0 || at + width <= v.Bytes.size(); at += width) {
    auto decoded = decodeFormat(std::span(v.Bytes).subspan(std::min(at, v.Bytes.size())), format);
    if (!decoded) {
      return fail(wrapf(decoded.error(), "decode {}/{}@{}", spec.Kind, spec.Addr, spec.Format));
    }
    v.Values.push_back(std::move(*decoded));
  }
  v.Decoded = v.Values.front();
  if (v.Values.size() == 1) v.Values.clear();
  return v;
}

Result<std::vector<proto::Value>> Client::Read(const Context& ctx,
                                               std::span<const proto::ReadSpec> specs) {
  if (IsBroadcast()) return fail(broadcastReadError());
  std::vector<proto::Value> values;
  values.reserve(specs.size());
  for (const proto::ReadSpec& spec : specs) {
    if (spec.Kind == "ident") {
      values.push_back({spec,
                        {},
                        identDecoded(TRY(ReadIdentification(ctx))),
                        std::chrono::system_clock::now(),
                        {}});
      continue;
    }
    const Range r = TRY(rangeOf(spec));
    values.push_back(TRY(valueOf(spec, TRY(readRegisters(ctx, r.fc, r.addr, r.count)))));
  }
  return values;
}

// The function and count go to the reply parser as well, because the data has to be read against
// what was asked for.
Result<std::vector<uint8_t>> Client::readRegisters(const Context& ctx, uint8_t fc, uint16_t addr,
                                                   uint16_t count) {
  const std::vector<uint8_t> request = TRY(readRequest(fc, addr, count));
  const std::vector<uint8_t> reply = TRY(exchange(ctx, request));
  return readReplyData(fc, count, reply);
}

Result<IdentObjects> Client::ReadIdentification(const Context& ctx) {
  constexpr int maxPages = 8;
  IdentObjects all;
  for (const uint8_t code : {identBasic, identRegular}) {
    uint8_t next = code == identBasic ? 0 : 3;
    for (int page = 0;; ++page) {
      if (page == maxPages) {
        return fail(
            errorf("device identification: still \"more follows\" after {} pages", maxPages));
      }
      auto got = exchange(ctx, identRequest(code, next));
      auto decoded = got ? decodeIdentReply(code, *got) : Result<IdentPage>(fail(got.error()));
      // A device with the basic objects alone refuses the regular ones.
      if (!decoded && code == identRegular && decoded.error().as<ExceptionError>() != nullptr) {
        return all;
      }
      const IdentPage p = TRY(std::move(decoded));
      for (const auto& object : p.objects) {
        const bool known =
            std::ranges::any_of(all, [&](const auto& o) { return o.first == object.first; });
        if (!known) all.push_back(object);
      }
      if (!p.moreFollows) break;
      if (p.nextObject <= next && page > 0) {
        return fail(
            errorf("device identification: \"more follows\" from object {} again", p.nextObject));
      }
      next = p.nextObject;
    }
  }
  return all;
}

Result<IdentObjects> Client::IdentifyUnit(const Context& ctx, uint8_t other) {
  {
    std::lock_guard lock(mu);
    if (!link) return fail(errorf("not open"));
    link->setUnit(other);
  }
  auto objects = ReadIdentification(ctx);
  std::lock_guard lock(mu);
  if (link) link->setUnit(unit);
  return objects;
}

// Discrete inputs and input registers are rejected here, before anything is sent.
Result<> Client::Write(const Context& ctx, const proto::ReadSpec& spec, std::string_view value) {
  if (spec.Kind == "coil") return writeCoils(ctx, spec, value);
  if (spec.Kind == "holding") return writeRegisters(ctx, spec, value);
  return fail(errorf("unsupported kind for write: {}", spec.Kind));
}

Result<> Client::writeCoils(const Context& ctx, const proto::ReadSpec& spec,
                            std::string_view value) {
  const std::vector<bool> bits = TRY(parseCoilValues(value, spec.Count));
  if (bits.size() > 1) return send(ctx, TRY(multipleCoilsRequest(spec.Addr, bits)));

  auto single = send(ctx, singleCoilRequest(spec.Addr, bits[0]));
  // Any other error is returned as it is: after a lost reply the device may already have carried
  // out the write.
  if (single || !isIllegalFunction(single.error(), 5)) return single;
  debugf("FC05 returned Illegal Function, retrying with FC0F");
  return send(ctx, TRY(multipleCoilsRequest(spec.Addr, bits)));
}

Result<> Client::writeRegisters(const Context& ctx, const proto::ReadSpec& spec,
                                std::string_view value) {
  const std::string format = asciiLower(spec.Format);
  std::vector<uint16_t> regs;
  size_t values = 0;
  for (size_t from = 0; from <= value.size(); ++values) {
    const size_t comma = std::min(value.find(',', from), value.size());
    const std::vector<uint16_t> one =
        TRY(encodeValue(trimSpace(value.substr(from, comma - from)), format));
    regs.insert(regs.end(), one.begin(), one.end());
    from = comma + 1;
  }
  if (spec.Count != 0 && spec.Count != regs.size()) {
    const size_t perValue = regs.size() / values;
    return fail(errorf("{}/{}:{} takes {} value(s) of {} register(s), got {}", spec.Kind, spec.Addr,
                       spec.Count, spec.Count / perValue, perValue, values));
  }
  if (regs.size() > 1) return send(ctx, TRY(multipleRegistersRequest(spec.Addr, regs)));
  auto single = send(ctx, singleRegisterRequest(spec.Addr, regs[0]));
  if (single || !isIllegalFunction(single.error(), 6)) return single;
  debugf("FC06 returned Illegal Function, retrying with FC16");
  return send(ctx, TRY(multipleRegistersRequest(spec.Addr, regs)));
}

Result<> Client::send(const Context& ctx, const WriteRequest& req) {
  if (IsBroadcast()) return broadcast(ctx, req.pdu);
  const std::vector<uint8_t> reply = TRY(exchange(ctx, req.pdu));
  return checkWriteReply(req, reply);
}

Error broadcastReadError() {
  return errorf(
      "unit 0 is the broadcast address: units take writes sent to it and answer none, "
      "so nothing can be read from it");
}

}  // namespace korvane::modbus
