// Our HTTP client over libcurl. One object is shared by every thread that sends requests
// through it; each request runs to its end under one whole-request time limit. It keeps no
// cookies, sends no user agent of its own, follows no redirects, keeps at most a bounded
// body, trusts the system's certificate store and never asks a proxy for this computer
// itself (127.0.0.0/8, ::1, localhost). Sending blocks: call it from tasks, never
// from the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace norv {

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT", ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
};

// A 2xx status: the request succeeded.
constexpr bool is_success_status(long status) { return status >= 200 && status <= 299; }

struct HttpResponse {
  long status = 0;
  std::string body;
  // False when the connection failed, the time limit ran out or the body grew past the
  // client's bound while it arrived: the status is known but `body` holds only what came
  // before, and `body_error` says why in one sentence.
  bool body_complete = true;
  std::string body_error;

  bool ok() const { return is_success_status(status); }
};

// A response body handed over piece by piece as it arrives, with the status of its head.
// Returning false ends the transfer (the response is then incomplete).
using HttpBodySink = std::function<bool(long status, std::string_view piece)>;

// A request body read piece by piece while it is sent, so it never has to be in memory
// whole. `read` copies up to `capacity` bytes from `offset` into `into` and returns their
// count (0 only at the end), or none when it cannot (that ends the transfer); a request
// that has to be sent again reads from offset 0 again.
struct HttpBodySource {
  std::uint64_t size = 0;  // sent as the Content-Length
  std::function<std::optional<std::size_t>(std::uint64_t offset, char* into, std::size_t capacity)>
      read;
};

// The most a client keeps of one body unless told otherwise: answers of a web service.
inline constexpr std::size_t HTTP_DEFAULT_MAX_BODY_BYTES = std::size_t{8} << 20;

struct HttpClientOptions {
  // The whole request, from the name lookup to the body's last byte; zero: no limit.
  std::chrono::milliseconds time_limit{60'000};
  // The name lookup and connection alone; zero: only the whole-request limit applies.
  std::chrono::milliseconds connect_time_limit{0};
  // A transfer that moves less than one byte a second for this long is given up; zero: no
  // such check.
  std::chrono::milliseconds stall_time_limit{0};
  // A body longer than this ends the transfer (see `HttpResponse::body_error`).
  std::size_t max_body_bytes = HTTP_DEFAULT_MAX_BODY_BYTES;
  // The Accept header of every request that does not name its own.
  std::string accept = "*/*";
};

// A header value as HTTP allows it: tab, space, visible ASCII and bytes from 0x80 up; no
// control characters, so a value can never end the header line early.
bool is_valid_header_value(std::string_view value);

// A header name: one or more token characters.
bool is_valid_header_name(std::string_view name);

// The sentence for a body that grew past `max_body_bytes`.
std::string body_too_large_text(std::size_t max_body_bytes);

class HttpClient {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_TIME_LIMIT{60'000};

  // Fails only when libcurl cannot set itself up.
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options = {});
  // The default options with another whole-request time limit.
  static Result<std::shared_ptr<HttpClient>> create(std::chrono::milliseconds time_limit);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and waits for the whole response. The error (no response head came:
  // refused, reset, name or TLS failure, the time limit) is libcurl's description of the
  // failure. Any thread, many at once.
  Result<HttpResponse> send(const HttpRequest& request) const;

  // As `send`, but the response body goes to `sink` as it arrives (the response's `body`
  // stays empty), under the same bound and time limit, and with a `source` the request
  // body comes from it instead of `request.body`.
  Result<HttpResponse> send_streaming(const HttpRequest& request, const HttpBodySink& sink,
                                      const HttpBodySource* source = nullptr) const;

  const HttpClientOptions& options() const { return options_; }
  std::chrono::milliseconds time_limit() const { return options_.time_limit; }

 private:
  struct Shared;
  HttpClient(HttpClientOptions options, std::unique_ptr<Shared> shared);
  Result<HttpResponse> perform(const HttpRequest& request, const HttpBodySink* sink,
                               const HttpBodySource* source) const;

  HttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
  std::string no_proxy_;  // loopback and the user's own exceptions (loopback_proxy.h)
};

}  // namespace norv
