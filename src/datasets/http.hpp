#pragma once
// The dataset loader's HTTP client: GET only, http and https (certificates
// checked against the system's authorities), one connection per request.
//
// Redirects are not followed: the loader builds every URL itself from the
// configured server, so a 3xx answer is a misconfigured server and fails like
// any other status outside 200–299, instead of silently fetching (and
// caching) a file from wherever the server points.
//
// Every wait is bounded: connecting by `connect`, and every later step
// (sending the request, each wait for more of the answer) by `idle`, so a
// server that stops answering fails the request instead of hanging it.
//
// Failures of the exchange — a URL that cannot be used, a host that does not
// resolve, a refused connection, a failed TLS handshake, a time-out, a
// malformed or cut-off answer, a status outside 200–299 — raise HttpError,
// whose what() says which.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oru/exceptions.hpp"

namespace oru::datasets::detail {

/// A failed HTTP exchange.
class HttpError : public oru::RuntimeError {
 public:
  using oru::RuntimeError::RuntimeError;
};

struct HttpTimeouts {
  std::chrono::milliseconds connect{60'000};
  std::chrono::milliseconds idle{60'000};
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

/// `params` as a query string ("n=100&select=a%2Cb"): every byte outside the
/// unreserved characters A–Z a–z 0–9 - . _ ~ percent-encoded.
[[nodiscard]] std::string encode_query(const QueryParams& params);

/// `text` percent-encoded as one path segment (the unreserved characters kept).
[[nodiscard]] std::string encode_path_segment(std::string_view text);

/// The body of a GET of `url` with `params` appended as its query.
[[nodiscard]] std::string http_get(const std::string& url, const QueryParams& params, const HttpTimeouts& timeouts);

/// A GET of `url` whose body is handed to `sink` piece by piece as it arrives,
/// in pieces of `chunk_size` bytes (the last one shorter), so at most that much
/// is held in memory. The status is checked before the first piece, and a body
/// that ends before its declared length (or its last chunk) fails; an
/// exception from `sink` ends the request and propagates.
void http_get_streamed(const std::string& url, const HttpTimeouts& timeouts, std::size_t chunk_size,
                       const std::function<void(const char* data, std::size_t size)>& sink);

}  // namespace oru::datasets::detail
