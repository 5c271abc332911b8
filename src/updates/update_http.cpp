/*
 * Copies FetchLimits onto HttpClientOptions, creates a new client for each call and sends one GET
 * with no headers or body. A failed client, a failed send, an incomplete body and a non-success
 * status each become an error text.
 */
#include "updates/update_http.h"

#include "net/http_client.h"

namespace norv {

Result<std::string> fetch_into_memory(const std::string& url, std::string_view accept,
                                      const FetchLimits& limits) {
  HttpClientOptions options;
  options.time_limit = limits.total;
  options.connect_time_limit = limits.connect;
  options.stall_time_limit = limits.stalled;
  options.max_body_bytes = limits.max_bytes;
  options.accept = std::string(accept);
  auto client = HttpClient::create(std::move(options));
  if (!client) return error("Couldn't start a download.");

  auto reply = (*client)->send(HttpRequest{"GET", url, {}, {}});
  if (!reply) return error("Couldn't download " + url + ": " + reply.error());
  // An incomplete body is reported with the client's own reason before the status is looked at.
  if (!reply->body_complete) return error("Couldn't download " + url + ": " + reply->body_error);
  if (!reply->ok()) {
    return error(url + " answered with status " + std::to_string(reply->status) + ".");
  }
  return std::move(reply->body);
}

}  // namespace norv
