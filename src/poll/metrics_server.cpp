/*
 * Answers scrapes over plain HTTP/1.1, one connection after another on a single thread. Start
 * keeps the callback and runs the accept loop; serve reads a head, lets answerRequest turn it into
 * the full reply, sends that and drops the connection. The stop_ context ties it together: the
 * loop and each request's time limit hang on it, and the destructor cancels it.
 */
#include "poll/metrics_server.hpp"

#include <fmt/format.h>

#include <array>

namespace korvane::poll {

namespace {

std::string response(std::string_view status, std::string_view extraHeaders,
                     std::string_view contentType, std::string_view body, bool withBody) {
  std::string out = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n",
      status, contentType, body.size(), extraHeaders);
  // A HEAD reply still states the length of the body it leaves out, as HTTP allows.
  if (withBody) out += body;
  return out;
}

std::string plain(std::string_view status, std::string_view text, bool withBody,
                  std::string_view extraHeaders = "") {
  return response(status, extraHeaders, "text/plain; charset=utf-8", text, withBody);
}

}  // namespace

std::string answerRequest(std::string_view head, const std::function<std::string()>& body) {
  const size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // For "GET /metrics?x=1 HTTP/1.1" the spaces are at 3 and 16, which gives the path "/metrics"
  // once the query is cut. With fewer than two spaces sp2 is npos, and the test stops before
  // substr.
  if (sp2 == std::string_view::npos || !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
    return plain("400 Bad Request", "bad request\n", true);
  }
  const std::string_view method = line.substr(0, sp1);
  std::string_view path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  path = path.substr(0, path.find('?'));
  const bool head_ = method == "HEAD";
  if (method != "GET" && !head_) {
    return plain("405 Method Not Allowed", "only GET and HEAD\n", true, "Allow: GET, HEAD\r\n");
  }
  if (path != "/metrics") return plain("404 Not Found", "the metrics are at /metrics\n", !head_);
  return response("200 OK", "", "text/plain; version=0.0.4; charset=utf-8", body(), !head_);
}

Result<std::unique_ptr<MetricsServer>> MetricsServer::Listen(std::string_view address) {
  auto listener = platform::TcpListener::listen(address);
  if (!listener) return fail(wrapf(listener.error(), "metrics listen {}", address));
  return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(*listener)));
}

void MetricsServer::Start(std::function<std::string()> body) {
  body_ = std::move(body);
  thread_ = std::thread([this] {
    for (;;) {
      auto conn = listener_.accept(stop_.first);
      if (stop_.first.done()) return;
      if (conn) serve(std::move(*conn));
    }
  });
}

void MetricsServer::serve(platform::TcpConn conn) {
  const Context ctx = stop_.first.withTimeout(requestTime);
  std::string head;
  std::array<uint8_t, 2048> buf{};
  // Searching the whole text after each read finds an end mark split over two reads. The size is
  // looked at between reads, so the head can reach 8192 + 2048 = 10240 bytes before it is refused.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > maxRequestBytes) {
      const std::string tooLarge =
          plain("431 Request Header Fields Too Large", "request too large\n", true);
      discardResult(conn.writeAll(ctx, std::span(reinterpret_cast<const uint8_t*>(tooLarge.data()),
                                                 tooLarge.size())),
                    "the client sent more than a request may hold; it is closed either way");
      return;
    }
    auto n = conn.read(ctx, buf);
    if (!n) return;  // gone, or too slow: closed
    head.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  const std::string answer = answerRequest(head, body_);
  discardResult(
      conn.writeAll(ctx, std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size())),
      "a scraper that went away gets the next scrape");
}

MetricsServer::~MetricsServer() {
  // Cancelled first, as join would otherwise wait for a loop that has no reason to end. Without a
  // Start there is no thread to join.
  stop_.second();
  if (thread_.joinable()) thread_.join();
}

}  // namespace korvane::poll
