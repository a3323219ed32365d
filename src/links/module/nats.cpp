// The entry of korvane-nats.so, which poll finds by name when it loads the
// module (poll/link_module.hpp).

#include "links/nats_link.hpp"
#include "poll/link_module.hpp"

extern "C" [[gnu::visibility("default")]] const korvane::poll::NatsModule korvane_nats_module = {
    korvane::poll::linkModuleABI, korvane::links::connectNATS};
