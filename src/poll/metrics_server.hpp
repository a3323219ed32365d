#pragma once

// The small HTTP server in front of the metrics: GET and HEAD of /metrics
// only, one connection at a time on one thread, each request bounded in
// size and time, so that a slow or hostile client can hold it a moment at
// most and never the service.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.hpp"
#include "base/error.hpp"
#include "platform/tcp.hpp"

namespace korvane::poll {

// The most a request's head may take, and the longest a client may take to
// send it and read the answer.
inline constexpr size_t maxRequestBytes = 8192;
inline constexpr Duration requestTime = std::chrono::seconds(5);

// The answer to one request's head: status line, headers and body as sent.
// `body` makes the metrics text, called only for GET or HEAD of /metrics.
std::string answerRequest(std::string_view head, const std::function<std::string()>& body);

class MetricsServer {
 public:
  // Listens on `address` ("127.0.0.1:9464") at once, so that a port taken
  // fails start-up; serves from Start on.
  static Result<std::unique_ptr<MetricsServer>> Listen(std::string_view address);
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;
  ~MetricsServer();

  void Start(std::function<std::string()> body);
  const std::string& Address() const { return listener_.address(); }

 private:
  explicit MetricsServer(platform::TcpListener listener) : listener_(std::move(listener)) {}
  void serve(platform::TcpConn conn);

  platform::TcpListener listener_;
  std::function<std::string()> body_;
  std::pair<Context, Canceler> stop_ = Context::background().withCancel();
  std::thread thread_;
};

}  // namespace korvane::poll
