#pragma once
// An HTTP server on a free loopback port (127.0.0.1 only) for the dataset
// loader's tests, served by cpp-httplib on a thread of its own. Every request,
// whatever its method and path, is answered by the test's handler and
// recorded; the server stops when it goes out of scope (stalled answers end
// early then). httplib.h stays inside loopback_server.cpp.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oru_test {

struct Request {
  std::string method;
  std::string path;       // without the query, as sent
  std::string raw_query;  // as sent
  std::vector<std::pair<std::string, std::string>> params;  // decoded, in order
};

struct Reply {
  /// How the body's end is shown: a Content-Length, chunks, or the end of
  /// the connection (no length at all).
  enum class Framing { Length, Chunked, Close };
  /// Sent with its standard reason phrase (the library picks it).
  int status = 200;
  std::string content_type = "application/json";
  std::string body{};
  Framing framing = Framing::Length;
  /// Send only this many bytes of the body (the declared length stays), then close.
  std::size_t send_bytes = std::string::npos;
  /// Wait before answering at all.
  std::chrono::milliseconds stall_before{0};
  /// Wait after the bytes sent, before closing (only when the body is cut short).
  std::chrono::milliseconds stall_after{0};
  /// A Location header, when not empty (for redirect statuses).
  std::string location{};
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const Request&)>;
  explicit LoopbackServer(Handler handler);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  [[nodiscard]] int port() const noexcept;
  /// "http://127.0.0.1:<port>"
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::vector<Request> requests() const;
  /// Requests whose path ends with `suffix`.
  [[nodiscard]] std::size_t count(std::string_view suffix) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// A port on 127.0.0.1 on which nothing listens (bound, then released).
[[nodiscard]] int closed_loopback_port();

}  // namespace oru_test
