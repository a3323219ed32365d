// The entry of korvane-mqtt.so, which poll finds by name when it loads the
// module (poll/link_module.hpp).

#include "links/mqtt_link.hpp"
#include "poll/link_module.hpp"

extern "C" [[gnu::visibility("default")]] const korvane::poll::MqttModule korvane_mqtt_module = {
    korvane::poll::linkModuleABI, korvane::links::connectMQTT};
