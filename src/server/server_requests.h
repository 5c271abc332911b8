// Requests to the current server with the user's session cookies and an origin header.
// Each returns JSON or one sentence for the user. All of them block on the network and on
// the main thread (for the cookies): call them from tasks only.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "net/http_client.h"
#include "server/server_state.h"

namespace norv {

inline constexpr std::string_view NOT_CONNECTED_TEXT = "Norv isn't connected to a server yet";
inline constexpr std::string_view SIGN_IN_TEXT =
    "Sign in to Norv first: open Norv from the tray and sign in";
inline constexpr std::string_view CANT_REACH_PREFIX = "Can't reach Norv: ";
inline constexpr std::string_view COULDNT_DO_THAT_TEXT = "Norv couldn't do that";

// The method, the server URL followed by `path` (which starts with "/"), then the headers
// `cookie` and `origin`. Callers may add a body and headers before sending it.
Result<HttpRequest> build_server_request(const Server& server, std::string method,
                                         std::string_view path);

// What a reply means: 2xx gives its body as JSON (null when empty or not JSON), 401 the
// sign-in sentence, any other status the body's "error" string or "Norv couldn't do that";
// no reply at all gives "Can't reach Norv: " and the client's description.
Result<Json> interpret_server_response(const Result<HttpResponse>& response);

// Sends a request made by `build_server_request` through the state's shared client.
Result<Json> read_server_response(const Server& server, const HttpRequest& request);

Result<Json> server_get(const Server& server, std::string_view path);

// The body goes as compact JSON with the content type application/json.
Result<Json> server_post(const Server& server, std::string_view path, const Json& body);

}  // namespace norv
