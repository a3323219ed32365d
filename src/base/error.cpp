/*
 * Builds errors as shared, read-only nodes linked to their causes, and searches those links for a
 * sentinel.
 */
#include "base/error.hpp"

namespace korvane {

Error::Error(std::string message) : Error(std::move(message), std::any(), nullptr) {}

Error::Error(std::string message, std::any payload, const Error* cause)
    : node_(std::make_shared<const Node>(
          Node{std::move(message), std::move(payload),
               cause ? std::make_shared<const Error>(*cause) : nullptr})) {}

Error Error::wrapping(std::string message, const Error& cause) {
  return Error(std::move(message), std::any(), &cause);
}

bool Error::is(const Error& sentinel) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Compares node addresses, not messages: copies of a sentinel match, a separate error with the
    // same text does not.
    if (e->node_ == sentinel.node_) return true;
  }
  return false;
}

Error usageError(const Error& err) { return Error::withPayload(err.message(), UsageError{}, &err); }

}  // namespace korvane
