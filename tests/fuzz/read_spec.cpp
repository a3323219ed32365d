// Arbitrary text through the address grammar, the device URI and the Modbus URI reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "proto/addr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto spec = korvane::addr::ParseReadSpec(text)) {
    // A spec the grammar accepts must survive its own text forms.
    (void)spec->text();
    (void)korvane::json::write(*spec);
  }
  if (auto uri = korvane::proto::DeviceURI::Parse(text)) {
    korvane::discardResult(korvane::addr::ParseURI(*uri), "only a crash counts here");
  }
  return 0;
}
