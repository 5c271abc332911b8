// Signing in through the system browser: a loopback HTTP listener waits for the browser's
// return with a one-time code, which the main window then exchanges with the server.
// start_browser_signin runs on the main thread. Every port a sign-in opens, on 127.0.0.1
// and on ::1 alike, stays the client's until the client ends: a port freed while a browser
// tab may still come back to it (late, or to `localhost`) could be taken by another
// account, which would then receive the code. One thread holds them all and waits on
// them; each attempt's round ends at its success, its deadline or a newer attempt, and
// after it its port answers "Not found". Only the user's own programs are heard, and of
// them not the client's own web views.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace norv {

// What the thread that holds the ports shares with the sign-ins that hand it theirs
// (browser_signin.cpp).
struct SigninPorts;

// The sign-in's state, in App: every start takes the next attempt number, and only the
// newest attempt's code is handed back; an older round that gets its code drops it.
// The thread that holds the ports (and the connections it serves) uses it until the
// client ends: it must never be destroyed.
struct Signin {
  std::atomic<uint64_t> attempt{0};
  std::mutex mutex;                    // guards `ports`
  std::shared_ptr<SigninPorts> ports;  // made, with its thread, by the first attempt
};

inline constexpr std::string_view SIGNIN_SUCCESS_PAGE =
    "<!doctype html><meta charset=utf-8><meta name=viewport content=\"width=device-width\">"
    "<title>Signed in to Norv</title><style>:root{color-scheme:light dark}body{font:15px/1.5 "
    "-apple-system,system-ui,sans-serif;display:grid;place-items:center;min-height:90vh;"
    "margin:0 16px}main{max-width:360px}h1{font-size:20px;font-weight:500;margin:0 0 8px}"
    "p{margin:0;opacity:.7}</style><main><h1>You're signed in</h1><p>Go back to the Norv "
    "app. You can close this tab.</p></main>";

struct SigninTimings {
  std::chrono::milliseconds deadline{600'000};    // of a round, from its start
  std::chrono::milliseconds read_timeout{5'000};  // for reading one request
};

// Connections of the user's own programs served side by side, all ports together: idle
// ones (a page in the browser may open some) never hold up the browser's return; more
// wait in the backlogs until a slot frees. Another account's, and the client's own web
// views', are closed unanswered and take no slot.
inline constexpr int SIGNIN_MAX_CONNECTIONS = 8;

// What the sign-in needs from the rest of the client.
struct SigninHooks {
  // Hands an address to the desktop's URL opener (which logs its own failure).
  std::function<void(const std::string& address)> open_in_browser;
  // The current server address, or none; any thread. A code is handed back only while
  // the listener's base address is still the current server.
  std::function<std::optional<std::string>()> current_server;
  // Called after a success, once the browser has its answer, on the thread that served
  // the connection (not the one that holds the ports), with the round's base address and
  // the address the main window is to load; posts open_main_at_link_job, which checks
  // again that `base` is current before loading.
  std::function<void(const std::string& base, const std::string& link)> hand_back;
  SigninTimings timings;
};

// The signin route: binds a new port on 127.0.0.1 and ::1 (the same number on both, or
// 127.0.0.1 alone on a computer without an IPv6 loopback), opens the browser at the
// server's Google sign-in start and hands the port to the thread that holds them (started
// with the first attempt). Does nothing without a server. Main thread; never waits.
//
// That thread waits on every port held. A connection whose far end is not a socket of the
// user's own program (base/socket_diag.h: another account's, one gone, one that cannot be
// told) or is one of the client's own web engine (signin/web_engine_sockets.h) is closed
// at once, unanswered; the others are served each on a thread of its own. The first valid
// return of a round ends it: its code is handed back once it is answered, unless the round
// is past its deadline, the attempt is no longer the newest or its server is no longer
// current, when it is answered as anything else is and dropped. Everything after it gets
// "Not found".
void start_browser_signin(Signin& signin, const std::optional<std::string>& current_server,
                          const SigninHooks& hooks);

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
