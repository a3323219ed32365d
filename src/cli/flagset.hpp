#pragma once

// A command's option set. Options are bound to the caller's variables, parse
// as Go's flag package does (one or two dashes, "=value" or the next token,
// booleans only by "=value"), and report errors with its exact messages. Each
// error is also written, with the usage text, to the set's output stream.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace korvane::cli {

// Parse's result when the user asked for help ("-h" or "-help" not defined as
// options); the usage text has already been written.
extern const Error errHelp;

struct Flag {
  using Target = std::variant<bool*, int64_t*, std::string*, Duration*>;

  std::string name;
  std::string usage;
  std::string defValue;  // the default as text, for the listing
  Target target;

  bool isBool() const { return std::holds_alternative<bool*>(target); }
};

class FlagSet {
 public:
  FlagSet(std::string name, std::ostream& output);
  FlagSet(FlagSet&&) = default;

  // Bind an option to `target`, which is set to `value` right away.
  void BoolVar(bool& target, std::string name, bool value, std::string usage);
  void IntVar(int64_t& target, std::string name, int64_t value, std::string usage);
  void StringVar(std::string& target, std::string name, std::string value, std::string usage);
  void DurationVar(Duration& target, std::string name, Duration value, std::string usage);

  // Installs the command's usage printer; it writes to Output().
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  // Calls the usage printer ("Usage of NAME:" and the listing when none was installed).
  void Usage() const;
  // The option listing, sorted by name.
  void PrintDefaults() const;

  std::ostream& Output() const { return *output_; }
  const std::string& Name() const { return name_; }
  const Flag* Lookup(std::string_view name) const;
  bool HasOptions() const { return !flags_.empty(); }

  // Parses option tokens up to the first one that is not an option (or "--",
  // which is dropped). Fails with errHelp or with the first error.
  Result<> Parse(std::span<const std::string> args);
  // What Parse left unconsumed.
  const std::vector<std::string>& Args() const { return args_; }

 private:
  void define(std::string name, std::string usage, std::string defValue, Flag::Target target);
  // "flag provided but not defined: -tiemout (did you mean -timeout?)"
  std::string unknownFlag(std::string_view name) const;
  Result<bool> parseOne(std::span<const std::string>& rest);

  std::string name_;
  std::ostream* output_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::function<void()> usage_;
  std::vector<std::string> args_;
};

}  // namespace korvane::cli
