#pragma once

// Errors are values. An Error carries its full message and, when it wraps
// another error, that cause; identity tests (`is`) and typed look-ups (`as`)
// walk the whole chain, so a caller can still ask what a wrapped error was.

#include <fmt/format.h>

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {

class Error {
 public:
  // A new error with the given message and no cause.
  explicit Error(std::string message);

  // An error carrying a typed payload (UsageError, ExceptionError, ...) that
  // `as<T>()` finds anywhere in a chain.
  template <class Payload>
  static Error withPayload(std::string message, Payload payload, const Error* cause = nullptr) {
    return Error(std::move(message), std::any(std::move(payload)), cause);
  }

  // `message` becomes the whole text; `cause` stays reachable through the chain.
  static Error wrapping(std::string message, const Error& cause);

  const std::string& message() const { return node_->message; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return node_->cause.get(); }

  // True when this error or any error it wraps is `sentinel` itself.
  bool is(const Error& sentinel) const;

  // The first payload of type T in the chain, or nullptr.
  template <class T>
  const T* as() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (const T* p = std::any_cast<T>(&e->node_->payload)) return p;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::any payload;
    std::shared_ptr<const Error> cause;
  };
  Error(std::string message, std::any payload, const Error* cause);
  std::shared_ptr<const Node> node_;
};

// A value or the error that kept it from being made. [[nodiscard]], so a
// call whose result nobody looks at does not build; drop one only through
// discardResult, which says why.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
};

// Drops a result on purpose. `why` tells the reader what makes its error
// harmless here (best-effort clean-up, a failure already reported, ...).
template <class T>
void discardResult(const Result<T>& result, std::string_view why) {
  static_cast<void>(result);
  static_cast<void>(why);
}

// `return fail(err);` from a function returning Result<T>.
inline std::unexpected<Error> fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}

// A new error from a fmt format string.
template <class... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// Wraps `cause` as Go's "context: %w" does: the formatted context, ": ", and
// the cause's message.
template <class... Args>
Error wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::wrapping(fmt::format(format, std::forward<Args>(args)...) + ": " + cause.message(),
                         cause);
}

// Marks a wrong call: the user gave arguments the command cannot accept.
// The message is the wrapped error's message, unchanged.
struct UsageError {};

Error usageError(const Error& err);

template <class... Args>
Error usageErrorf(fmt::format_string<Args...> format, Args&&... args) {
  return usageError(errorf(format, std::forward<Args>(args)...));
}

inline bool isUsageError(const Error& err) {
  return err.as<UsageError>() != nullptr;
}

}  // namespace korvane

// Lets fmt print an Error as its message ("%v" of an error).
template <>
struct fmt::formatter<korvane::Error> : fmt::formatter<std::string_view> {
  auto format(const korvane::Error& err, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.message(), ctx);
  }
};

// TRY(expr): evaluates a Result; on error returns that error from the
// enclosing function, otherwise yields the value.
#define TRY(expr)                                                                             \
  __extension__({                                                                             \
    auto&& korvane_try_result_ = (expr);                                                      \
    if (!korvane_try_result_) return ::korvane::fail(std::move(korvane_try_result_).error()); \
    std::move(korvane_try_result_).value();                                                   \
  })
