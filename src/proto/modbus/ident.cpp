#include "proto/modbus/ident.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>

#include "proto/modbus/exception.hpp"

namespace korvane::modbus {

namespace {

constexpr uint8_t fcIdent = 0x2B;
constexpr uint8_t meiDeviceID = 0x0E;
// Function, MEI type, code, conformity, more follows, next object, count.
constexpr size_t pageHead = 7;

class IdentValue final : public proto::DecodedObject {
 public:
  explicit IdentValue(IdentObjects objects) : objects_(std::move(objects)) {}
  void writeJSON(json::Writer& w) const override {
    w.beginObject();
    for (const auto& [id, value] : objects_) {
      w.escapedKey(identObjectName(id));
      w.value(value);
    }
    w.endObject();
  }
  std::string text() const override {
    std::string out = "{";
    for (const auto& [id, value] : objects_) out += (out.size() > 1 ? " " : "") + value;
    return out + "}";
  }
  const IdentObjects& objects() const { return objects_; }

 private:
  IdentObjects objects_;
};

}  // namespace

std::vector<uint8_t> identRequest(uint8_t code, uint8_t firstObject) {
  return {fcIdent, meiDeviceID, code, firstObject};
}

Result<IdentPage> decodeIdentReply(uint8_t code, std::span<const uint8_t> reply) {
  if (reply.size() >= 2 && reply[0] == (fcIdent | 0x80))
    return fail(exceptionError(fcIdent, reply[1]));
  if (reply.size() < pageHead || reply[0] != fcIdent || reply[1] != meiDeviceID) {
    return fail(
        errorf("device identification reply too short or not one ({} bytes)", reply.size()));
  }
  if (reply[2] != code) {
    return fail(errorf("device identification reply for code {}, asked {}", reply[2], code));
  }
  IdentPage page{.moreFollows = reply[4] == 0xFF, .nextObject = reply[5], .objects = {}};
  size_t at = pageHead;
  for (uint8_t i = 0; i < reply[6]; ++i) {
    if (at + 2 > reply.size() || at + 2 + reply[at + 1] > reply.size()) {
      return fail(errorf("device identification object {} runs past the reply's {} bytes", i,
                         reply.size()));
    }
    const auto* text = reinterpret_cast<const char*>(reply.data() + at + 2);
    page.objects.emplace_back(reply[at], std::string(text, reply[at + 1]));
    at += 2 + size_t{reply[at + 1]};
  }
  return page;
}

size_t identFrameLength(std::span<const uint8_t> frame) {
  // Unit, then the page head, then (id, length, text) per object, then CRC.
  size_t at = 1 + pageHead;
  if (frame.size() < at) return 0;
  const uint8_t count = frame[at - 1];
  for (uint8_t i = 0; i < count; ++i) {
    if (frame.size() < at + 2) return 0;
    at += 2 + size_t{frame[at + 1]};
  }
  return at + 2;
}

std::string identObjectName(uint8_t id) {
  static constexpr std::array<const char*, 7> names = {
      "vendor_name", "product_code",         "revision", "vendor_url", "product_name",
      "model_name",  "user_application_name"};
  return id < names.size() ? names[id] : fmt::format("object_{}", id);
}

proto::Decoded identDecoded(IdentObjects objects) {
  return std::make_shared<const IdentValue>(std::move(objects));
}

const IdentObjects* identObjectsOf(const proto::Decoded& decoded) {
  const auto* object = std::get_if<std::shared_ptr<const proto::DecodedObject>>(&decoded);
  if (object == nullptr) return nullptr;
  const auto* ident = dynamic_cast<const IdentValue*>(object->get());
  return ident == nullptr ? nullptr : &ident->objects();
}

}  // namespace korvane::modbus
