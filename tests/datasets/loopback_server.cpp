// The test server on cpp-httplib; the only test source that includes httplib.h.
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace oru_test {

namespace {

using std::chrono::milliseconds;

// Bodies go out in pieces of this size (the chunks, for a chunked answer), so
// an answer cut short arrives in several reads before it stops.
constexpr std::size_t kPiece = 1000;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The library decodes the path and sorts the parameters by name; the tests
// check the query as sent and its order, so both come from the raw target.
Request parse_request(const std::string& method, const std::string& target) {
  Request r;
  r.method = method;
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) {
    r.raw_query = target.substr(q + 1);
    std::string_view rest(r.raw_query);
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      r.params.emplace_back(decode(pair.substr(0, eq)),
                            eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1)));
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
  }
  return r;
}

}  // namespace

struct LoopbackServer::Impl {
  explicit Impl(Handler h) : handler(std::move(h)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ~Impl() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    stopped.notify_all();  // ends every stall at once
    if (!listener.joinable()) return;
    // stop() does nothing before the listener has started, so it is repeated
    // (a bounded number of times) until the listener has returned.
    for (int i = 0; i < 2000 && !listener_done; ++i) {
      server.stop();
      std::this_thread::sleep_for(milliseconds(5));
    }
    listener.join();
  }

  // Sleeps up to `d`; returns early when the server stops.
  void pause(milliseconds d) {
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, d, [this] { return stopping; });
  }

  void answer(const Reply& reply, httplib::Response& res) {
    pause(reply.stall_before);
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    const auto kept = std::make_shared<const Reply>(reply);
    const std::size_t sent = std::min(reply.send_bytes, reply.body.size());
    const bool whole = sent == reply.body.size();
    // Hands out the next piece of the bytes to send; past them, either ends
    // the body or, for a body cut short, waits and then drops the connection.
    const auto next = [this, kept, sent, whole](std::size_t offset, httplib::DataSink& sink) {
      if (offset < sent) return sink.write(kept->body.data() + offset, std::min(kPiece, sent - offset));
      if (whole) {
        sink.done();
        return true;
      }
      pause(kept->stall_after);
      return false;  // the library closes the connection mid-answer
    };
    switch (reply.framing) {
      case Reply::Framing::Length:
        res.set_content_provider(reply.body.size(), reply.content_type,
                                 [next](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   return next(offset, sink);
                                 });
        break;
      case Reply::Framing::Chunked:
        res.set_chunked_content_provider(reply.content_type, next);
        break;
      case Reply::Framing::Close:
        // A provider without a length: no Content-Length, no chunks, and the
        // body ends where the library closes the connection.
        res.set_content_provider(reply.content_type, next);
        break;
    }
  }

  Handler handler;
  httplib::Server server;
  std::thread listener;
  std::atomic<bool> listener_done{false};
  int port = 0;
  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::vector<Request> requests;
};

LoopbackServer::LoopbackServer(Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {
  Impl& s = *impl_;
  // The server's own waits are bounded too, so a client that goes quiet
  // cannot keep a worker (and the end of the test) waiting.
  s.server.set_read_timeout(std::chrono::seconds(5));
  s.server.set_write_timeout(std::chrono::seconds(5));
  // Every method and path reaches the test's handler and is recorded.
  s.server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    Request r = parse_request(req.method, req.target);
    {
      const std::lock_guard lock(s.mutex);
      s.requests.push_back(r);
    }
    s.answer(s.handler(r), res);
    return httplib::Server::HandlerResponse::Handled;
  });
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("binding a free port on 127.0.0.1 failed");
  s.listener = std::thread([&s] {
    s.server.listen_after_bind();
    s.listener_done = true;
  });
  // Connections queue on the bound socket already; waiting for the listener
  // only makes sure the destructor's stop() reaches a running server.
  for (int i = 0; i < 2000 && !s.server.is_running() && !s.listener_done; ++i) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  if (!s.server.is_running()) throw std::runtime_error("the test server on 127.0.0.1 did not start");
}

LoopbackServer::~LoopbackServer() = default;

int LoopbackServer::port() const noexcept { return impl_->port; }

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<Request> LoopbackServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t LoopbackServer::count(std::string_view suffix) const {
  const std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const auto& r : impl_->requests) {
    if (r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      ++n;
    }
  }
  return n;
}

int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace oru_test
