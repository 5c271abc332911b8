/*
 * Builds requests to the current server with cookie and origin headers, sends them through the
 * shared client, and turns each reply into JSON or one sentence for the user. server_get and
 * server_post both build first, then read. A missing server or sign-in fails before any network
 * traffic.
 */
#include "server/server_requests.h"

namespace norv {

Result<HttpRequest> build_server_request(const Server& server, std::string method,
                                         std::string_view path) {
  // Settled before any cookie is looked up.
  std::optional<std::string> url = current_server(server);
  if (!url) return error(std::string(NOT_CONNECTED_TEXT));
  std::optional<std::string> cookie = session_cookie_header(server);
  if (!cookie) return error(std::string(SIGN_IN_TEXT));
  HttpRequest request;
  request.method = std::move(method);
  request.url = *url + std::string(path);
  // The origin header is the server URL itself, the same string the path was appended to.
  request.headers = {{"cookie", *cookie}, {"origin", *url}};
  return request;
}

Result<Json> interpret_server_response(const Result<HttpResponse>& response) {
  if (!response) return error(std::string(CANT_REACH_PREFIX) + response.error());
  // A body cut short, empty or not JSON reads as null; that alone is never an error.
  Json body = nullptr;
  if (response->body_complete) {
    if (std::optional<Json> parsed = parse_json(response->body)) body = std::move(*parsed);
  }
  // 401 is checked before ok() and before the body's "error" member, so an expired session always
  // gives the sign-in sentence, even when the body carries its own message.
  if (response->status == 401) return error(std::string(SIGN_IN_TEXT));
  // A 2xx with an empty, cut-short or non-JSON body succeeds with null.
  if (response->ok()) return body;
  // The "error" member is used only when it is a string, by way of string_member. Otherwise the
  // generic sentence follows.
  if (std::optional<std::string> text = string_member(body, "error")) return error(*text);
  return error(std::string(COULDNT_DO_THAT_TEXT));
}

Result<Json> read_server_response(const Server& server, const HttpRequest& request) {
  return interpret_server_response(server.client->send(request));
}

Result<Json> server_get(const Server& server, std::string_view path) {
  Result<HttpRequest> request = build_server_request(server, "GET", path);
  if (!request) return error(request.error());
  return read_server_response(server, *request);
}

Result<Json> server_post(const Server& server, std::string_view path, const Json& body) {
  Result<HttpRequest> request = build_server_request(server, "POST", path);
  if (!request) return error(request.error());
  // The content type is appended after cookie and origin, and the body is set only here, so
  // server_get sends none.
  request->headers.emplace_back("content-type", "application/json");
  request->body = to_compact_json(body);
  return read_server_response(server, *request);
}

}  // namespace norv
