// The dataset loader's HTTP client on cpp-httplib (see http.hpp). This is the
// only library source that includes httplib.h.
#include "datasets/http.hpp"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

namespace oru::datasets::detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

// The library's own "scheme://host:port" parsing falls back to port 80 for
// what it cannot match (an IPv6 literal with letters, say), so the URL is taken
// apart here and the client is built from host and port.
struct Url {
  bool https = false;
  std::string host;       // without brackets
  int port = 0;
  std::string authority;  // as written, for the Host header and messages
  std::string target;     // path and query, already percent-encoded
};

Url parse_url(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) {
    throw HttpError("Invalid URL '" + url + "': it has no http:// scheme and host (nor https://)");
  }
  const std::string scheme = lower_ascii(std::string_view(url).substr(0, sep));
  if (scheme != "http" && scheme != "https") {
    throw HttpError("Unsupported URL scheme '" + scheme + "' in " + url + " (http and https only)");
  }
  // The target goes out byte for byte (the loader encoded it), so anything
  // that could split or bend the request line is refused.
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) throw HttpError("Invalid URL '" + url + "': it holds a space or a control character");
  }
  Url out;
  out.https = scheme == "https";
  const std::string rest = url.substr(sep + 3);
  const auto auth_end = rest.find_first_of("/?#");
  out.authority = rest.substr(0, auth_end);
  std::string target = auth_end == std::string::npos ? std::string() : rest.substr(auth_end);
  if (const auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  out.target = std::move(target);

  const std::string& auth = out.authority;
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
  if (port.empty()) port = out.https ? "443" : "80";
  const bool digits =
      port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
    throw HttpError("Invalid URL '" + url + "': bad port '" + port + "'");
  }
  out.port = std::stoi(port);
  return out;
}

// The library reports a refused connection and an unknown host alike; asking
// the resolver again (only once the connection has failed) tells them apart.
std::string connect_failure(const Url& url) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(url.host.c_str(), std::to_string(url.port).c_str(), &hints, &list);
  if (rc != 0) return "Cannot resolve host '" + url.host + "': " + ::gai_strerror(rc);
  ::freeaddrinfo(list);
  return "Cannot connect to " + url.authority + ": the connection was refused or the host is unreachable";
}

std::unique_ptr<httplib::ClientImpl> make_client(const Url& url, const HttpTimeouts& timeouts) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (url.https) {
    auto tls = std::make_unique<httplib::SSLClient>(url.host, url.port);
    tls->enable_server_certificate_verification(true);  // the system's authorities, and the host name
    client = std::move(tls);
  } else {
    client = std::make_unique<httplib::ClientImpl>(url.host, url.port);
  }
  if (!client->is_valid()) throw HttpError("Cannot set up a client for " + url.authority);
  client->set_connection_timeout(timeouts.connect);
  client->set_read_timeout(timeouts.idle);
  client->set_write_timeout(timeouts.idle);
  client->set_keep_alive(false);
  client->set_follow_location(false);
  client->set_url_encode(false);  // the target is already encoded; send it as it is
  return client;
}

// What the exchange saw, for telling a time-out from a cut-off answer: the
// library reports both as a read error.
struct Progress {
  Clock::time_point last_activity = Clock::now();
  bool have_head = false;
  std::optional<std::uint64_t> declared_length;  // of the bytes as sent
  bool chunked = false;
  std::uint64_t received = 0;
};

[[noreturn]] void throw_failure(httplib::Error error, const Url& url, const Progress& seen, const HttpTimeouts& timeouts,
                                const httplib::ClientImpl& client) {
  const std::string& where = url.authority;
  const bool idle_elapsed = Clock::now() - seen.last_activity >= timeouts.idle;
  switch (error) {
    case httplib::Error::Connection:
      throw HttpError(connect_failure(url));
    case httplib::Error::ConnectionTimeout:
      throw HttpError("Connecting to " + where + " timed out after " + seconds_text(timeouts.connect));
    case httplib::Error::Write:
      if (idle_elapsed) throw HttpError("Sending the request to " + where + " timed out after " + seconds_text(timeouts.idle));
      throw HttpError("Sending the request to " + where + " failed: the connection closed");
    case httplib::Error::Read:
      if (idle_elapsed) throw HttpError("Waiting for data from " + where + " timed out after " + seconds_text(timeouts.idle));
      if (!seen.have_head) throw HttpError("The connection to " + where + " closed without a valid HTTP answer");
      if (seen.declared_length) {
        throw HttpError("The connection to " + where + " closed after " + std::to_string(seen.received) + " of " +
                        std::to_string(*seen.declared_length) + " bytes of the answer");
      }
      throw HttpError("The connection to " + where + " closed before the answer was complete");
    case httplib::Error::SSLConnection:
      throw HttpError("The TLS handshake with " + where + " failed (is it an https server?)");
    case httplib::Error::SSLLoadingCerts:
      throw HttpError("Cannot load the system's TLS certificate authorities to check " + where);
    case httplib::Error::SSLServerVerification: {
      // The number is OpenSSL's X509_V_ERR_* code (18: self-signed, 10: expired, ...).
      std::string why;
      if (const auto* tls = dynamic_cast<const httplib::SSLClient*>(&client)) {
        why = " (certificate check result " + std::to_string(tls->get_openssl_verify_result()) + ")";
      }
      throw HttpError("The TLS certificate of " + where + " is not trusted or does not name the host" + why);
    }
    case httplib::Error::Compression:
      throw HttpError("The compressed answer from " + where + " cannot be decoded");
    default:
      throw HttpError("The request to " + where + " failed: " + httplib::to_string(error));
  }
}

void get(const std::string& url_text, const QueryParams* params, const HttpTimeouts& timeouts, std::size_t chunk_size,
         const std::function<void(const char*, std::size_t)>& sink) {
  const std::string full = params == nullptr || params->empty()
                               ? url_text
                               : url_text + (url_text.find('?') == std::string::npos ? "?" : "&") + encode_query(*params);
  const Url url = parse_url(full);
  const auto client = make_client(url, timeouts);

  // Neither callback lets an exception cross the library: it is kept here,
  // the callback asks the library to stop, and it is raised afterwards.
  std::exception_ptr stopped_by;
  Progress seen;
  // The library hands the body over in small reads; they are gathered into
  // pieces of `chunk_size` so the sink (a file) sees few, large writes.
  std::string pending;
  pending.reserve(chunk_size);
  const auto flush = [&] {
    std::size_t at = 0;
    for (; pending.size() - at >= chunk_size; at += chunk_size) sink(pending.data() + at, chunk_size);
    pending.erase(0, at);
  };

  const auto on_head = [&](const httplib::Response& res) {
    seen.have_head = true;
    seen.last_activity = Clock::now();
    if (res.status < 200 || res.status > 299) {
      std::string text = "HTTP status " + std::to_string(res.status) + (res.reason.empty() ? "" : " (" + res.reason + ")") +
                         " for " + url_text;
      if (res.status >= 300 && res.status <= 399) text += " (redirects are not followed)";
      stopped_by = std::make_exception_ptr(HttpError(text));
      return false;
    }
    seen.chunked = lower_ascii(res.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
    // With a content coding the bytes handed over are the decoded ones, which
    // the declared length does not count.
    if (!seen.chunked && res.has_header("Content-Length") && !res.has_header("Content-Encoding")) {
      seen.declared_length = res.get_header_value<std::uint64_t>("Content-Length");
    }
    return true;
  };
  const auto on_body = [&](const char* data, std::size_t size) {
    seen.last_activity = Clock::now();
    seen.received += size;
    try {
      pending.append(data, size);
      if (pending.size() >= chunk_size) flush();
      return true;
    } catch (...) {
      stopped_by = std::current_exception();
      return false;
    }
  };

  const httplib::Headers headers = {{"Host", url.authority}};
  const httplib::Result result = client->Get(url.target, headers, on_head, on_body);
  if (stopped_by) std::rethrow_exception(stopped_by);
  if (!result) throw_failure(result.error(), url, seen, timeouts, *client);
  if (!pending.empty()) sink(pending.data(), pending.size());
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
