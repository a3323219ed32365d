/*
 * Words a timeout as advice. Whether line settings are known and whether a secondary address was
 * given pick one of three texts, and the original error stays wrapped inside the result.
 */
#include "proto/mbus/no_answer.hpp"

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/text.hpp"

namespace korvane::mbus {

Error noAnswer(const Where& where, int primary, std::string_view secondary, Duration waited,
               const Error& cause) {
  // Quoted because the user pastes it into a shell, where the ? and & of a URI query have meanings
  // of their own.
  const std::string uri = shellQuote(where.uri);
  const std::string meter =
      secondary.empty() ? fmt::format("address {}", primary) : fmt::format("meter {}", secondary);
  // To a tenth of a second, or to 10 ms below one: the wait that was set,
  // not the few milliseconds the caller's budget had spent already.
  const auto ms = std::chrono::round<std::chrono::milliseconds>(waited);
  // Adding half a step before the integer division rounds to the nearest step: 2696 ms gives 2746
  // / 100 = 27, so 2700 ms; 994 ms gives 999 / 10 = 99, so 990 ms.
  const std::chrono::milliseconds step{ms >= std::chrono::seconds(1) ? 100 : 10};
  const std::string waitedText = formatDuration((ms + step / 2) / step * step);
  std::string message;
  if (where.settings.empty()) {
    message = fmt::format(
        "no answer from M-Bus {} within {} through the gateway: check the {} (korvane scan {}{}) "
        "and the gateway's line settings",
        meter, waitedText, secondary.empty() ? "address" : "secondary address", uri,
        secondary.empty() ? "" : " --secondary");
  } else if (secondary.empty()) {
    message = fmt::format(
        "no answer from M-Bus {} within {} at {}: check the address (korvane scan {}) and the "
        "line settings (korvane diagnose {} --address {})",
        meter, waitedText, where.settings, uri, uri, primary);
  } else {
    message = fmt::format(
        "no answer from M-Bus {} within {} at {}: check the secondary address (korvane scan {} "
        "--secondary) and the line settings (korvane diagnose)",
        meter, waitedText, where.settings, uri);
  }
  return Error::wrapping(std::move(message), cause);
}

}  // namespace korvane::mbus
