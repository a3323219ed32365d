// Any bytes as a profile file: loading must end in a profile or an error,
// and a loaded profile must resolve any measurements without failing.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "profile/loader.hpp"
#include "profile/matcher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  korvane::discardResult(korvane::profile::ParseMBusMatcher(text), "only a crash counts here");
  auto p = korvane::profile::LoadBytes(text);
  if (!p) return 0;
  std::map<std::string, double> measured;
  double v = static_cast<double>(size) - 7.5;  // varied, sometimes zero-free, sometimes negative
  for (const auto& [key, point] : p->Points) measured[key] = v++;
  (void)p->Resolve(measured);
  (void)p->Resolve({});
  return 0;
}
