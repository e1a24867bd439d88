// The dataset loader's HTTP/1.1 client over POSIX sockets (see http.hpp).
#include "datasets/http.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace oru::datasets::detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Headers beyond this size are not an answer we want to read.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxLineBytes = 8 * 1024;

std::string seconds_text(milliseconds ms) {
  std::ostringstream out;
  out << static_cast<double>(ms.count()) / 1000.0 << " s";
  return out.str();
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void percent_encode(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// ---- URLs ----

struct Url {
  std::string host;         // without brackets
  std::string port;         // decimal
  std::string host_header;  // the authority as written
  std::string target;       // path and query
};

Url parse_url(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) throw HttpError("Invalid URL '" + url + "': it has no http:// scheme and host");
  const std::string scheme = lower_ascii(std::string_view(url).substr(0, sep));
  if (scheme == "https") {
    throw HttpError("https:// URLs are not supported (the dataset client speaks plain http only): " + url);
  }
  if (scheme != "http") throw HttpError("Unsupported URL scheme '" + scheme + "' in " + url);
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) throw HttpError("Invalid URL '" + url + "': it holds a space or a control character");
  }
  const std::string rest = url.substr(sep + 3);
  const auto auth_end = rest.find_first_of("/?#");
  Url out;
  out.host_header = rest.substr(0, auth_end);
  std::string target = auth_end == std::string::npos ? std::string() : rest.substr(auth_end);
  if (const auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  out.target = std::move(target);

  const std::string& auth = out.host_header;
  if (auth.find('@') != std::string::npos) throw HttpError("Credentials in URLs are not supported: " + url);
  std::string port;
  if (!auth.empty() && auth.front() == '[') {
    const auto close = auth.find(']');
    if (close == std::string::npos) throw HttpError("Invalid URL '" + url + "': unclosed '[' in the host");
    out.host = auth.substr(1, close - 1);
    const std::string after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw HttpError("Invalid URL '" + url + "': unexpected text after the host");
      port = after.substr(1);
    }
  } else {
    const auto colon = auth.rfind(':');
    out.host = auth.substr(0, colon);
    if (colon != std::string::npos) port = auth.substr(colon + 1);
  }
  if (out.host.empty()) throw HttpError("Invalid URL '" + url + "': it names no host");
  if (port.empty()) port = "80";
  const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
    throw HttpError("Invalid URL '" + url + "': bad port '" + port + "'");
  }
  out.port = std::to_string(std::stoi(port));
  return out;
}

// ---- sockets ----

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Socket() { reset(); }
  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

 private:
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Waits for `events` on `fd` until `deadline`; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1'000'000'000)));
    if (rc > 0) return true;
    if (rc == 0) continue;  // loop re-checks the deadline
    if (errno != EINTR) throw HttpError(std::string("Waiting on the connection failed: ") + std::strerror(errno));
  }
}

struct AddrInfoDeleter {
  void operator()(addrinfo* p) const noexcept { ::freeaddrinfo(p); }
};

Socket connect_to(const Url& url, milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &raw);
  if (rc != 0) throw HttpError("Cannot resolve host '" + url.host + "': " + ::gai_strerror(rc));
  const std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);

  const std::string where = url.host_header;
  const auto deadline = Clock::now() + timeout;
  std::string last_error = "no address";
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!s.valid()) {
      last_error = std::strerror(errno);
      continue;
    }
    if (::connect(s.fd(), ai->ai_addr, ai->ai_addrlen) == 0) return s;
    if (errno != EINPROGRESS) {
      last_error = std::strerror(errno);
      continue;
    }
    if (!wait_for(s.fd(), POLLOUT, deadline)) {
      throw HttpError("Connecting to " + where + " timed out after " + seconds_text(timeout));
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return s;
    last_error = std::strerror(err);
  }
  throw HttpError("Cannot connect to " + where + ": " + last_error);
}

void send_all(const Socket& s, std::string_view data, milliseconds idle, const std::string& where) {
  while (!data.empty()) {
    const ssize_t n = ::send(s.fd(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(s.fd(), POLLOUT, Clock::now() + idle)) {
        throw HttpError("Sending the request to " + where + " timed out after " + seconds_text(idle));
      }
      continue;
    }
    throw HttpError("Sending the request to " + where + " failed: " + std::strerror(errno));
  }
}

// Buffered reading of the answer, every wait bounded by the idle time-out.
class Reader {
 public:
  Reader(const Socket& s, std::size_t capacity, milliseconds idle, std::string where)
      : s_(s), buf_(capacity), idle_(idle), where_(std::move(where)) {}

  [[nodiscard]] std::size_t available() const noexcept { return end_ - begin_; }
  [[nodiscard]] const char* data() const noexcept { return buf_.data() + begin_; }
  void consume(std::size_t n) noexcept { begin_ += n; }

  // Reads more bytes; false at the end of the stream.
  bool fill() {
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ == buf_.size()) {
      if (begin_ == 0) throw HttpError("The answer from " + where_ + " has a line or header that is too long");
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    for (;;) {
      const ssize_t n = ::recv(s_.fd(), buf_.data() + end_, buf_.size() - end_, 0);
      if (n > 0) {
        end_ += static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_for(s_.fd(), POLLIN, Clock::now() + idle_)) {
          throw HttpError("Waiting for data from " + where_ + " timed out after " + seconds_text(idle_));
        }
        continue;
      }
      throw HttpError("Reading from " + where_ + " failed: " + std::strerror(errno));
    }
  }

  // The bytes up to `delim` (which is consumed), at most `limit` of them;
  // nothing when the stream ends first.
  std::optional<std::string> read_until(std::string_view delim, std::size_t limit) {
    std::size_t searched = 0;
    for (;;) {
      const std::string_view have(data(), available());
      const auto at = have.find(delim, searched > delim.size() ? searched - delim.size() : 0);
      if (at != std::string_view::npos) {
        std::string out(have.substr(0, at));
        consume(at + delim.size());
        return out;
      }
      if (have.size() > limit) throw HttpError("The answer from " + where_ + " has a line or header that is too long");
      searched = have.size();
      if (!fill()) return std::nullopt;
    }
  }

 private:
  const Socket& s_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  milliseconds idle_;
  std::string where_;
};

struct Head {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
};

Head parse_head(const std::string& text, const std::string& where) {
  Head head;
  std::string_view rest(text);
  const auto eol = rest.find("\r\n");
  const std::string_view status_line = rest.substr(0, eol);
  rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
  // "HTTP/1.1 200 OK"
  const bool shaped = status_line.size() >= 12 && status_line.substr(0, 5) == "HTTP/" &&
                      status_line.find(' ') != std::string_view::npos;
  const auto sp = status_line.find(' ');
  std::string_view code = shaped ? status_line.substr(sp + 1, 3) : std::string_view();
  if (!shaped || code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw HttpError("The answer from " + where + " is not HTTP");
  }
  head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (status_line.size() > sp + 4) head.reason = std::string(trim(status_line.substr(sp + 4)));
  while (!rest.empty()) {
    const auto e = rest.find("\r\n");
    const std::string_view line = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    head.headers.emplace_back(lower_ascii(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return head;
}

const std::string* header(const Head& head, std::string_view name) {
  for (const auto& [k, v] : head.headers) {
    if (k == name) return &v;
  }
  return nullptr;
}

void deliver(Reader& r, std::size_t n, std::size_t chunk_size,
             const std::function<void(const char*, std::size_t)>& sink) {
  const std::size_t piece = std::min({n, r.available(), chunk_size});
  sink(r.data(), piece);
  r.consume(piece);
}

void read_chunked(Reader& r, std::size_t chunk_size, const std::function<void(const char*, std::size_t)>& sink,
                  const std::string& where) {
  const auto malformed = [&where] { return HttpError("The chunked answer from " + where + " is malformed"); };
  const auto cut = [&where] { return HttpError("The connection to " + where + " closed before the answer was complete"); };
  for (;;) {
    const auto line = r.read_until("\r\n", kMaxLineBytes);
    if (!line) throw cut();
    std::string_view size_text = trim(std::string_view(*line).substr(0, line->find(';')));
    if (size_text.empty() || size_text.size() > 15) throw malformed();
    std::uint64_t size = 0;
    for (const char c : size_text) {
      int d = 0;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else throw malformed();
      size = size * 16 + static_cast<std::uint64_t>(d);
    }
    if (size == 0) {
      // Trailer fields up to the empty line; a server that closes right away is done too.
      for (;;) {
        const auto trailer = r.read_until("\r\n", kMaxLineBytes);
        if (!trailer || trailer->empty()) return;
      }
    }
    while (size > 0) {
      if (r.available() == 0 && !r.fill()) throw cut();
      const std::size_t before = r.available();
      deliver(r, static_cast<std::size_t>(std::min<std::uint64_t>(size, SIZE_MAX)), chunk_size, sink);
      size -= before - r.available();
    }
    const auto end = r.read_until("\r\n", kMaxLineBytes);
    if (!end) throw cut();
    if (!end->empty()) throw malformed();
  }
}

void get(const std::string& url_text, const QueryParams* params, const HttpTimeouts& timeouts, std::size_t chunk_size,
         const std::function<void(const char*, std::size_t)>& sink) {
  const std::string full = params == nullptr || params->empty()
                               ? url_text
                               : url_text + (url_text.find('?') == std::string::npos ? "?" : "&") + encode_query(*params);
  const Url url = parse_url(full);
  const Socket s = connect_to(url, timeouts.connect);
  const std::string where = url.host_header;
  std::string request = "GET " + url.target + " HTTP/1.1\r\nHost: " + url.host_header + "\r\nConnection: close\r\n\r\n";
  send_all(s, request, timeouts.idle, where);

  Reader r(s, std::max<std::size_t>(chunk_size, kMaxHeadBytes + 1024), timeouts.idle, where);
  Head head;
  do {
    const auto head_text = r.read_until("\r\n\r\n", kMaxHeadBytes);
    if (!head_text) throw HttpError("The connection to " + where + " closed without an answer");
    head = parse_head(*head_text, where);
  } while (head.status >= 100 && head.status < 200 && head.status != 101);  // interim answers
  if (head.status < 200 || head.status > 299) {
    throw HttpError("HTTP status " + std::to_string(head.status) + (head.reason.empty() ? "" : " (" + head.reason + ")") +
                    " for " + url_text);
  }
  if (head.status == 204) return;

  if (const std::string* te = header(head, "transfer-encoding"); te != nullptr) {
    if (lower_ascii(*te).find("chunked") == std::string::npos) {
      throw HttpError("Unsupported transfer encoding '" + *te + "' from " + where);
    }
    read_chunked(r, chunk_size, sink, where);
    return;
  }
  if (const std::string* cl = header(head, "content-length"); cl != nullptr) {
    const bool digits = !cl->empty() && cl->size() <= 18 &&
                        std::all_of(cl->begin(), cl->end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) throw HttpError("Invalid Content-Length '" + *cl + "' from " + where);
    const std::uint64_t total = std::stoull(*cl);
    std::uint64_t left = total;
    while (left > 0) {
      if (r.available() == 0 && !r.fill()) {
        throw HttpError("The connection to " + where + " closed after " + std::to_string(total - left) + " of " +
                        std::to_string(total) + " bytes of the answer");
      }
      const std::size_t before = r.available();
      deliver(r, static_cast<std::size_t>(std::min<std::uint64_t>(left, SIZE_MAX)), chunk_size, sink);
      left -= before - r.available();
    }
    return;
  }
  // No length given: the body runs to the end of the connection.
  for (;;) {
    while (r.available() > 0) deliver(r, r.available(), chunk_size, sink);
    if (!r.fill()) return;
  }
}

}  // namespace

std::string encode_query(const QueryParams& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out.push_back('&');
    percent_encode(out, key);
    out.push_back('=');
    percent_encode(out, value);
  }
  return out;
}

std::string encode_path_segment(std::string_view text) {
  std::string out;
  percent_encode(out, text);
  return out;
}

std::string http_get(const std::string& url, const QueryParams& params, const HttpTimeouts& timeouts) {
  std::string body;
  get(url, &params, timeouts, 64 * 1024, [&body](const char* data, std::size_t size) { body.append(data, size); });
  return body;
}

void http_get_streamed(const std::string& url, const HttpTimeouts& timeouts, std::size_t chunk_size,
                       const std::function<void(const char* data, std::size_t size)>& sink) {
  get(url, nullptr, timeouts, std::max<std::size_t>(chunk_size, 1), sink);
}

}  // namespace oru::datasets::detail
