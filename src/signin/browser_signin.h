// Signing in through the system browser: a one-shot loopback HTTP listener waits for the
// browser's return with a one-time code, which the main window then exchanges with the
// server. start_browser_signin runs on the main thread; the listener on a plain thread.
// Each listener keeps its port until its deadline, whatever comes: a port freed while its
// browser tab is still open could be taken by another account, which would then receive
// the code. It hears only the user's own programs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace norv {

// The sign-in's state, in App: every start takes the next attempt number, and only the
// newest attempt's code is handed back; an older listener that gets its code drops it.
// Listener threads (and the connections they serve) use it until they end: it must
// outlive them.
struct Signin {
  std::atomic<uint64_t> attempt{0};
};

inline constexpr std::string_view SIGNIN_SUCCESS_PAGE =
    "<!doctype html><meta charset=utf-8><meta name=viewport content=\"width=device-width\">"
    "<title>Signed in to Norv</title><style>:root{color-scheme:light dark}body{font:15px/1.5 "
    "-apple-system,system-ui,sans-serif;display:grid;place-items:center;min-height:90vh;"
    "margin:0 16px}main{max-width:360px}h1{font-size:20px;font-weight:500;margin:0 0 8px}"
    "p{margin:0;opacity:.7}</style><main><h1>You're signed in</h1><p>Go back to the Norv "
    "app. You can close this tab.</p></main>";

struct SigninTimings {
  std::chrono::milliseconds deadline{600'000};    // from the listener thread's start
  std::chrono::milliseconds read_timeout{5'000};  // for reading one request
};

// Connections of the user's own programs served side by side: idle ones (a page in the
// browser may open some) never hold up the browser's return; more wait in the backlog
// until a slot frees. Another account's are closed unanswered and take no slot.
inline constexpr int SIGNIN_MAX_CONNECTIONS = 8;

// What the sign-in needs from the rest of the client.
struct SigninHooks {
  // Hands an address to the desktop's URL opener (which logs its own failure).
  std::function<void(const std::string& address)> open_in_browser;
  // The current server address, or none; any thread. A code is handed back only while
  // the listener's base address is still the current server.
  std::function<std::optional<std::string>()> current_server;
  // Called on a listener's thread after a success with the listener's base address and
  // the address the main window is to load; posts open_main_at_link_job, which checks
  // again that `base` is current before loading.
  std::function<void(const std::string& base, const std::string& link)> hand_back;
  SigninTimings timings;
};

// What one listener is given. The socket is a listening, non-blocking TCP socket on
// 127.0.0.1; the listener owns it and closes it when it stops.
struct SigninListener {
  std::string state;
  std::string base;  // the server address without trailing "/"
  uint64_t attempt = 0;
  int socket = -1;
};

// The signin route: binds the listener, opens the browser at the server's Google
// sign-in start and starts the listener thread. Does nothing without a server.
// Main thread; never waits.
void start_browser_signin(Signin& signin, const std::optional<std::string>& current_server,
                          const SigninHooks& hooks);

// The listener thread's body: accepts until the deadline, sleeping in between. A connection
// whose far end is not the user's own (base/tcp_table.h) is closed at once, unanswered;
// the others are served each on a thread of its own (at most SIGNIN_MAX_CONNECTIONS at a
// time). The first valid return ends the round: its code is handed back once it is
// answered, unless the attempt is no longer the newest or its server is no longer current,
// when it is answered as anything else is and dropped. Everything after it gets "Not
// found". The socket is closed at the deadline.
void run_signin_listener(const Signin& signin, SigninListener listener, const SigninHooks& hooks);

// A server address without its trailing "/"s: the base of the addresses the sign-in makes.
std::string signin_base(std::string_view server);

// Whether `base` is the current server's base; false without a current server.
bool is_current_signin_server(std::string_view base,
                              const std::optional<std::string>& current_server);

// The code of a request (its bytes as read) that is the valid return of the attempt
// with `state`: "GET /signin?..." with a valid code and the state; none for anything else.
std::optional<std::string> signin_code_from_request(std::string_view request,
                                                    std::string_view state);

// The first query value named `key`, form-decoded; none without a URL or such a key.
std::optional<std::string> callback_query_param(const std::optional<Url>& url,
                                                std::string_view key);

// 1 to 128 bytes of A-Z, a-z, 0-9, "-" and "_".
bool is_valid_signin_code(std::string_view code);

// Writes one complete HTTP/1.1 answer on `connection` in one write; errors are ignored.
void write_http_response(int connection, std::string_view status, std::string_view body);

}  // namespace norv
