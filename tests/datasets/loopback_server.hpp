#pragma once
// A tiny HTTP/1.1 server on a free loopback port (127.0.0.1 only) for the
// dataset loader's tests. Each connection is answered by the test's handler
// on its own thread; the server records every request and stops by itself
// when it goes out of scope (stalled answers end early then).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace oru_test {

struct Request {
  std::string method;
  std::string path;       // without the query
  std::string raw_query;  // as sent
  std::vector<std::pair<std::string, std::string>> params;  // decoded, in order
};

struct Reply {
  enum class Framing { Length, Chunked, Close };
  int status = 200;
  std::string reason = "OK";
  std::string content_type = "application/json";
  std::string body{};
  Framing framing = Framing::Length;
  /// Send only this many bytes of the body (the declared length stays), then close.
  std::size_t send_bytes = std::string::npos;
  /// Wait before answering at all.
  std::chrono::milliseconds stall_before{0};
  /// Wait after the bytes sent, before closing.
  std::chrono::milliseconds stall_after{0};
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const Request&)>;
  explicit LoopbackServer(Handler handler);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  [[nodiscard]] int port() const noexcept { return port_; }
  /// "http://127.0.0.1:<port>"
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::vector<Request> requests() const;
  /// Requests whose path ends with `suffix`.
  [[nodiscard]] std::size_t count(std::string_view suffix) const;

 private:
  void accept_loop();
  void serve(int fd);
  // Sleeps up to `d`; returns early when the server stops.
  void pause(std::chrono::milliseconds d);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

/// A port on 127.0.0.1 on which nothing listens (bound, then released).
[[nodiscard]] int closed_loopback_port();

}  // namespace oru_test
