#pragma once

// What the query of an M-Bus device URI sets: the line settings of
// mbus+rtu:///dev/ttyUSB0?baud=2400&data=8&parity=E&stop=1 and the timeout
// (both schemes). The URI's parse checked the values; a setting left out
// takes the default.

#include "base/context.hpp"
#include "platform/serial_settings.hpp"
#include "proto/device_uri.hpp"

namespace korvane::mbus {

inline constexpr Duration defaultTimeout = std::chrono::seconds(3);

// 2400 baud, 8 data bits, even parity and one stop bit unless the URI says otherwise.
platform::SerialSettings serialParams(const proto::DeviceURI& uri);

// `timeout`, else 3 s.
Duration timeoutParam(const proto::DeviceURI& uri);

}  // namespace korvane::mbus
