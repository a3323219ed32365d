/*
 * Gives names to the error classes, error codes, reject reasons, abort reasons and units that a
 * BACnet device reports. Each table pairs a number with its name in rising order, and nameOf finds
 * the entry by binary search, so a number without a name is simply left out. Error classes, error
 * codes and units always yield text, with the bare number behind a prefix when no name is known.
 * Reject and abort reasons yield nullopt instead and leave the wording to the caller. Units are
 * not in a table here but come from findUnit.
 */
#include "proto/bacnet/tables.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

#include "proto/bacnet/units.hpp"

namespace korvane::bacnet {

namespace {

using Entry = std::pair<uint32_t, std::string_view>;

// The name for `key` in a table sorted by key, or nullopt.
std::optional<std::string_view> nameOf(std::span<const Entry> table, uint32_t key) {
  // Finds the first entry whose number is not below `key`, comparing only the numbers. The search
  // halves the table at each step, so an entry out of order could hide itself and others from it.
  const auto it = std::ranges::lower_bound(table, key, {}, &Entry::first);
  // The search stops at the next higher entry when `key` is absent: 33 in errorCodes lands on 34,
  // and without the comparison it would be called "unknown-vt-class". A key above the last entry
  // gives end(), which must be ruled out before it is dereferenced.
  if (it == table.end() || it->first != key) return std::nullopt;
  return it->second;
}

// Never comes back empty-handed: an unlisted number is appended to `prefix`, which therefore
// brings its own hyphen. It returns a string and not a view because the fallback text is built on
// the spot and has no storage that outlives the call.
std::string nameOr(std::span<const Entry> table, uint32_t key, std::string_view prefix) {
  if (auto name = nameOf(table, key)) return std::string(*name);
  return fmt::format("{}{}", prefix, key);
}

// nameOf relies on the rising order here as well, but the static_assert below looks only at
// errorCodes, so a new class has to be put in its place by hand.
constexpr Entry errorClasses[] = {
    {0, "device"},   {1, "object"},   {2, "property"}, {3, "resources"},
    {4, "security"}, {5, "services"}, {6, "vt"},       {7, "communication"},
};

// The error-code enumeration; 33 was withdrawn from the standard.
constexpr Entry errorCodes[] = {
    {0, "other"},
    {1, "authentication-failed"},
    {2, "configuration-in-progress"},
    {3, "device-busy"},
    {4, "dynamic-creation-not-supported"},
    {5, "file-access-denied"},
    {6, "incompatible-security-levels"},
    {7, "inconsistent-parameters"},
    {8, "inconsistent-selection-criterion"},
    {9, "invalid-data-type"},
    {10, "invalid-file-access-method"},
    {11, "invalid-file-start-position"},
    {12, "invalid-operator-name"},
    {13, "invalid-parameter-data-type"},
    {14, "invalid-time-stamp"},
    {15, "key-generation-error"},
    {16, "missing-required-parameter"},
    {17, "no-objects-of-specified-type"},
    {18, "no-space-for-object"},
    {19, "no-space-to-add-list-element"},
    {20, "no-space-to-write-property"},
    {21, "no-vt-sessions-available"},
    {22, "property-is-not-a-list"},
    {23, "object-deletion-not-permitted"},
    {24, "object-identifier-already-exists"},
    {25, "operational-problem"},
    {26, "password-failure"},
    {27, "read-access-denied"},
    {28, "security-not-supported"},
    {29, "service-request-denied"},
    {30, "timeout"},
    {31, "unknown-object"},
    {32, "unknown-property"},
    {34, "unknown-vt-class"},
    {35, "unknown-vt-session"},
    {36, "unsupported-object-type"},
    {37, "value-out-of-range"},
    {38, "vt-session-already-closed"},
    {39, "vt-session-termination-failure"},
    {40, "write-access-denied"},
    {41, "character-set-not-supported"},
    {42, "invalid-array-index"},
    {43, "cov-subscription-failed"},
    {44, "not-cov-property"},
    {45, "optional-functionality-not-supported"},
    {46, "invalid-configuration-data"},
    {47, "datatype-not-supported"},
    {48, "duplicate-name"},
    {49, "duplicate-object-id"},
    {50, "property-is-not-an-array"},
    {51, "abort-buffer-overflow"},
    {52, "abort-invalid-apdu-in-this-state"},
    {53, "abort-preempted-by-higher-priority-task"},
    {54, "abort-segmentation-not-supported"},
    {55, "abort-proprietary"},
    {56, "abort-other"},
    {57, "invalid-tag"},
    {58, "network-down"},
    {59, "reject-buffer-overflow"},
    {60, "reject-inconsistent-parameters"},
    {61, "reject-invalid-parameter-data-type"},
    {62, "reject-invalid-tag"},
    {63, "reject-missing-required-parameter"},
    {64, "reject-parameter-out-of-range"},
    {65, "reject-too-many-arguments"},
    {66, "reject-undefined-enumeration"},
    {67, "reject-unrecognized-service"},
    {68, "reject-proprietary"},
    {69, "reject-other"},
    {70, "unknown-device"},
    {71, "unknown-route"},
    {72, "value-not-initialized"},
    {73, "invalid-event-state"},
    {74, "no-alarm-configured"},
    {75, "log-buffer-full"},
    {76, "logged-value-purged"},
    {77, "no-property-specified"},
    {78, "not-configured-for-triggered-logging"},
    {79, "unknown-subscription"},
    {80, "parameter-out-of-range"},
    {81, "list-element-not-found"},
    {82, "busy"},
    {83, "communication-disabled"},
    {84, "success"},
    {85, "access-denied"},
    {86, "bad-destination-address"},
    {87, "bad-destination-device-id"},
    {88, "bad-signature"},
    {89, "bad-source-address"},
    {90, "bad-timestamp"},
    {91, "cannot-use-key"},
    {92, "cannot-verify-message-id"},
    {93, "correct-key-revision"},
    {94, "destination-device-id-required"},
    {95, "duplicate-message"},
    {96, "encryption-not-configured"},
    {97, "encryption-required"},
    {98, "incorrect-key"},
    {99, "invalid-key-data"},
    {100, "key-update-in-progress"},
    {101, "malformed-message"},
    {102, "not-key-server"},
    {103, "security-not-configured"},
    {104, "source-security-required"},
    {105, "too-many-keys"},
    {106, "unknown-authentication-type"},
    {107, "unknown-key"},
    {108, "unknown-key-revision"},
    {109, "unknown-source-message"},
    {110, "not-router-to-dnet"},
    {111, "router-busy"},
    {112, "unknown-network-message"},
    {113, "message-too-long"},
    {114, "security-error"},
    {115, "addressing-error"},
    {116, "write-bdt-failed"},
    {117, "read-bdt-failed"},
    {118, "register-foreign-device-failed"},
    {119, "read-fdt-failed"},
    {120, "delete-fdt-entry-failed"},
    {121, "distribute-broadcast-failed"},
    {122, "unknown-file-size"},
    {123, "abort-apdu-too-long"},
    {124, "abort-application-exceeded-reply-time"},
    {125, "abort-out-of-resources"},
    {126, "abort-tsm-timeout"},
    {127, "abort-window-size-out-of-range"},
    {128, "file-full"},
    {129, "inconsistent-configuration"},
    {130, "inconsistent-object-type"},
    {131, "internal-error"},
    {132, "not-configured"},
    {133, "out-of-memory"},
    {134, "value-too-long"},
    {135, "abort-insufficient-security"},
    {136, "abort-security-error"},
    {137, "duplicate-entry"},
    {138, "invalid-value-in-this-state"},
    {139, "invalid-operation-in-this-state"},
    {140, "list-item-not-numbered"},
    {141, "list-item-not-timestamped"},
    {142, "invalid-data-encoding"},
    {143, "bvlc-function-unknown"},
    {144, "bvlc-proprietary-function-unknown"},
    {145, "header-encoding-error"},
    {146, "header-not-understood"},
    {147, "message-incomplete"},
    {148, "not-a-bacnet-sc-hub"},
    {149, "payload-expected"},
    {150, "unexpected-data"},
    {151, "node-duplicate-vmac"},
    {152, "http-unexpected-response-code"},
    {153, "http-no-upgrade"},
    {154, "http-resource-not-local"},
    {155, "http-proxy-authentication-failed"},
    {156, "http-response-timeout"},
    {157, "http-response-syntax-error"},
    {158, "http-response-value-error"},
    {159, "http-response-missing-header"},
    {160, "http-websocket-header-error"},
    {161, "http-upgrade-required"},
    {162, "http-upgrade-error"},
    {163, "http-temporary-unavailable"},
    {164, "http-not-a-server"},
    {165, "http-error"},
    {166, "websocket-scheme-not-supported"},
    {167, "websocket-unknown-control-message"},
    {168, "websocket-close-error"},
    {169, "websocket-closed-by-peer"},
    {170, "websocket-endpoint-leaves"},
    {171, "websocket-protocol-error"},
    {172, "websocket-data-not-accepted"},
    {173, "websocket-closed-abnormally"},
    {174, "websocket-data-inconsistent"},
    {175, "websocket-data-against-policy"},
    {176, "websocket-frame-too-long"},
    {177, "websocket-extension-missing"},
    {178, "websocket-request-unavailable"},
    {179, "websocket-error"},
    {180, "tls-client-certificate-error"},
    {181, "tls-server-certificate-error"},
    {182, "tls-client-authentication-failed"},
    {183, "tls-server-authentication-failed"},
    {184, "tls-client-certificate-expired"},
    {185, "tls-server-certificate-expired"},
    {186, "tls-client-certificate-revoked"},
    {187, "tls-server-certificate-revoked"},
    {188, "tls-error"},
    {189, "dns-unavailable"},
    {190, "dns-name-resolution-failed"},
    {191, "dns-resolver-failure"},
    {192, "dns-error"},
    {193, "tcp-connect-timeout"},
    {194, "tcp-connection-refused"},
    {195, "tcp-closed-by-local"},
    {196, "tcp-closed-other"},
    {197, "tcp-error"},
    {198, "ip-address-not-reachable"},
    {199, "ip-error"},
    {200, "certificate-expired"},
    {201, "certificate-invalid"},
    {202, "certificate-malformed"},
    {203, "certificate-revoked"},
    {204, "unknown-security-key"},
    {205, "referenced-port-in-error"},
    {206, "not-enabled"},
    {207, "adjust-scope-required"},
    {208, "auth-scope-required"},
    {209, "bind-scope-required"},
    {210, "config-scope-required"},
    {211, "control-scope-required"},
    {212, "extended-scope-required"},
    {213, "incorrect-client"},
    {214, "install-scope-required"},
    {215, "insufficient-scope"},
    {216, "no-default-scope"},
    {217, "no-policy"},
    {218, "revoked-token"},
    {219, "override-scope-required"},
    {220, "inactive-token"},
    {221, "unknown-audience"},
    {222, "unknown-client"},
    {223, "unknown-scope"},
    {224, "view-scope-required"},
    {225, "incorrect-audience"},
    {226, "incorrect-client-origin"},
    {227, "invalid-array-size"},
    {228, "incorrect-issuer"},
    {229, "invalid-token"},
};

// These numbers are separate from the error codes that carry the same words. Reject reason 4 is
// "invalid-tag", while error code 4 is "dynamic-creation-not-supported" and the matching error
// code, "reject-invalid-tag", is 62. A reason must therefore be looked up here and not in
// errorCodes. New entries have to keep the rising order.
constexpr Entry rejectReasons[] = {
    {0, "other"},
    {1, "buffer-overflow"},
    {2, "inconsistent-parameters"},
    {3, "invalid-parameter-data-type"},
    {4, "invalid-tag"},
    {5, "missing-required-parameter"},
    {6, "parameter-out-of-range"},
    {7, "too-many-arguments"},
    {8, "undefined-enumeration"},
    {9, "unrecognized-service"},
};

// Abort reasons have their own numbering too, and no fixed offset leads to the error codes: reason
// 4 corresponds to code 54, but reason 5 to code 136 and reason 10 to code 126. As in the other
// tables, the entries must stay sorted by number.
constexpr Entry abortReasons[] = {
    {0, "other"},
    {1, "buffer-overflow"},
    {2, "invalid-apdu-in-this-state"},
    {3, "preempted-by-higher-priority-task"},
    {4, "segmentation-not-supported"},
    {5, "security-error"},
    {6, "insufficient-security"},
    {7, "window-size-out-of-range"},
    {8, "application-exceeded-reply-time"},
    {9, "out-of-resources"},
    {10, "tsm-timeout"},
    {11, "apdu-too-long"},
};

// Breaks the build when an error code is inserted out of order, which would otherwise show only as
// names missing at run time. Equal neighbours still count as sorted, so a number entered twice
// compiles, and nameOf then returns the first of the two.
static_assert(std::ranges::is_sorted(errorCodes, {}, &Entry::first));

}  // namespace

// 2 gives "property"; 8, one past the table, gives "class-8".
std::string errorClassName(uint32_t errorClass) {
  return nameOr(errorClasses, errorClass, "class-");
}

// 32 gives "unknown-property", while 33, which has no entry, gives "code-33". The number stays
// readable in the text, so codes that a vendor defines for itself can still be told apart.
std::string errorCodeName(uint32_t code) {
  return nameOr(errorCodes, code, "code-");
}

// The reason is a single octet and is widened to the key type of the table. 9 gives
// "unrecognized-service" and 10 gives nullopt, so the caller has to handle a reason without a
// name. The view points at a string literal and stays valid for the whole run.
std::optional<std::string_view> rejectReasonName(uint8_t reason) {
  return nameOf(rejectReasons, reason);
}

// Works like rejectReasonName but on the abort table, where 10 is "tsm-timeout" and 12 is the
// first number without a name. The caller must know which of the two PDUs it received, since the
// same number means different things in each.
std::optional<std::string_view> abortReasonName(uint8_t reason) {
  return nameOf(abortReasons, reason);
}

// Takes the unit's shown() text, whereas enumName in enums.cpp returns its name field, so do not
// count on both giving the same string. They also differ for an unknown unit: here the result is
// "unit-" and the number, there it is nullopt.
std::string unitName(uint32_t unit) {
  // findUnit gives a null pointer for a number it does not know, and the text is copied so that
  // the caller owns it.
  if (const Unit* u = findUnit(unit)) return std::string(u->shown());
  return fmt::format("unit-{}", unit);
}

}  // namespace korvane::bacnet
