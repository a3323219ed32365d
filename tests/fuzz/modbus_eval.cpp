// Arbitrary text as a value written with `set`: numbers and expressions,
// single registers, two-register formats and coil lists.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proto/modbus/coils.hpp"
#include "proto/modbus/expr.hpp"
#include "proto/modbus/formats.hpp"

using namespace korvane::modbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  korvane::discardResult(evalExpr(text), "only a crash counts here");
  korvane::discardResult(evalNumber(text), "only a crash counts here");
  for (const char* f : {"", "s16", "f32be", "s32", "u32ws"})
    korvane::discardResult(encodeValue(text, f), "only a crash counts here");
  korvane::discardResult(parseCoilValues(text, static_cast<uint16_t>(size % 4)),
                         "only a crash counts here");
  return 0;
}
