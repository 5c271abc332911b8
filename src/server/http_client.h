// Our HTTP client over libcurl. One object is shared by every thread that sends requests
// through it; each request runs to its end under one whole-request time limit. It keeps no
// cookies, sends no user agent of its own, follows no redirects and trusts the system's
// certificate store. Sending blocks: call it from tasks, never from the main thread.
#pragma once

#include <chrono>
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

struct HttpResponse {
  long status = 0;
  std::string body;
  // False when the connection failed or the time limit ran out while the body arrived:
  // the status is known but `body` holds only what came before.
  bool body_complete = true;
};

// A header value as HTTP allows it: tab, space, visible ASCII and bytes from 0x80 up; no
// control characters, so a value can never end the header line early.
bool is_valid_header_value(std::string_view value);

// A header name: one or more token characters.
bool is_valid_header_name(std::string_view name);

class HttpClient {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_TIME_LIMIT{60'000};

  // Fails only when libcurl cannot set itself up.
  static Result<std::shared_ptr<HttpClient>> create(
      std::chrono::milliseconds time_limit = DEFAULT_TIME_LIMIT);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and waits for the whole response. The error (no response head came:
  // refused, reset, name or TLS failure, the time limit) is libcurl's description, as
  // shown after "Can't reach Norv: ". Any thread, many at once.
  Result<HttpResponse> send(const HttpRequest& request) const;

  std::chrono::milliseconds time_limit() const { return time_limit_; }

 private:
  struct Shared;
  HttpClient(std::chrono::milliseconds time_limit, std::unique_ptr<Shared> shared);

  std::chrono::milliseconds time_limit_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace norv
