#pragma once

// A protocol client for in-process command tests: it answers from a script
// and records what the command asked of it.

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/streams.hpp"
#include "cmd/factory.hpp"
#include "proto/client.hpp"

namespace korvane::cmd::test {

struct ClientScript {
  // What Read returns per spec, in order over all reads: the raw bytes and
  // the decoded content, or the error of that address.
  std::vector<std::pair<std::vector<uint8_t>, proto::Decoded>> replies;
  std::map<size_t, Error> replyErrors;  // by the index of the reply
  size_t next = 0;                      // the reply the next spec gets
  WallTime ts = WallTime(std::chrono::seconds(1'700'000'000));
  std::optional<Error> openError, readError, writeError;

  // Filled in by the client.
  int made = 0, opens = 0, closes = 0;
  std::string openedURI;
  std::optional<TimePoint> deadline;  // the context's deadline at Open
  std::vector<std::pair<proto::ReadSpec, std::string>> writes;
};

class ScriptedClient : public proto::Client {
 public:
  explicit ScriptedClient(ClientScript& script) : s_(script) {}

  Result<> Close() override {
    ++s_.closes;
    return {};
  }
  Result<> Open(const Context& ctx, const proto::DeviceURI& uri) override {
    ++s_.opens;
    s_.openedURI = uri.Text();
    s_.deadline = ctx.deadline();
    if (s_.openError) return fail(*s_.openError);
    return {};
  }
  Result<std::vector<proto::Value>> Read(const Context&,
                                         std::span<const proto::ReadSpec> specs) override {
    if (s_.readError) return fail(*s_.readError);
    std::vector<proto::Value> values;
    for (const proto::ReadSpec& spec : specs) {
      const size_t i = s_.next++;
      if (auto err = s_.replyErrors.find(i); err != s_.replyErrors.end()) return fail(err->second);
      if (i >= s_.replies.size()) break;
      values.push_back({spec, s_.replies[i].first, s_.replies[i].second, s_.ts});
    }
    return values;
  }
  Result<> Write(const Context&, const proto::ReadSpec& spec, std::string_view value) override {
    if (s_.writeError) return fail(*s_.writeError);
    s_.writes.emplace_back(spec, std::string(value));
    return {};
  }

 private:
  ClientScript& s_;
};

// The schemes of the real factory, each building a client on `script`.
inline std::vector<ClientScheme> scriptedSchemes(ClientScript& script) {
  std::vector<ClientScheme> schemes;
  for (std::string_view name : {"modbus+tcp", "modbus+rtu", "mbus+rtu", "mbus+tcp", "bacnet+ip"}) {
    schemes.push_back({name, [&script] {
                         ++script.made;
                         return std::make_unique<ScriptedClient>(script);
                       }});
  }
  return schemes;
}

// What a command run on scripted clients returned and wrote.
struct Outcome {
  Result<> result;
  std::string out, err;
};

using SchemedRun = Result<> (*)(std::span<const std::string>, const cli::Streams&,
                                std::span<const ClientScheme>);

inline Outcome runScripted(SchemedRun run, const std::vector<std::string>& args,
                           ClientScript& script) {
  std::ostringstream out, err;
  const auto schemes = scriptedSchemes(script);
  auto result = run(args, {out, err}, schemes);
  return {std::move(result), out.str(), err.str()};
}

}  // namespace korvane::cmd::test
