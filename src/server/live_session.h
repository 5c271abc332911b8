// The live session with the current server: the state request, then the WebSocket event
// stream, feeding the tray's needs-you count and desktop notifications. One session at a
// time runs inside the `run_server_connection` task for the whole run.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "net/websocket_client.h"
#include "server/server_state.h"

namespace norv {

// Between sessions: the wait now in force, and the one after it.
struct ReconnectStep {
  int wait_seconds;
  int next_delay;
};

// The back-off after a session: wait `delay` seconds, then double it up to 15; a session
// that had opened its WebSocket starts the next run of failures from 1 again.
ReconnectStep next_reconnect_step(int delay, bool session_had_connected);

inline constexpr std::chrono::seconds PING_INTERVAL{25};
inline constexpr std::chrono::seconds NOTIFY_QUIET_TIME{10};

struct SessionOptions {
  std::chrono::milliseconds ping_interval = PING_INTERVAL;
  WebSocketOptions socket;  // headers are the session's own; the rest is passed on
};

// "ws://host.../ws?client=desktop&system=linux" from the server URL (its first "http"
// becomes "ws").
std::string event_stream_url(const std::string& server_url);

// One event from the stream, with the defaults of absent or ill-typed members applied.
struct NotifyMessage {
  std::string tag, title, body;
  bool operator==(const NotifyMessage&) const = default;
};
struct ApprovalMessage {
  std::optional<std::string> bot_id;  // none unless a string
  std::string summary, thread_id;
  bool operator==(const ApprovalMessage&) const = default;
};
struct ThreadMessage {
  std::string id, status;
  bool operator==(const ThreadMessage&) const = default;
};
using ServerMessage = std::variant<NotifyMessage, ApprovalMessage, ThreadMessage>;

// None for text that is not JSON, has no string "type" or a type not acted on.
std::optional<ServerMessage> parse_server_message(std::string_view text);

// Acts on one message: a notification (through `notify_once`) or a thread status and a
// tray refresh. Takes each lock only to copy or update, never across a hook call.
void apply_server_message(Server& server, const ServerMessage& message);

// Parses and applies one text frame; anything not understood is ignored.
void handle_server_text(Server& server, std::string_view text);

// Refills `bots` and `threads` from a state reply (missing or ill-typed lists are empty).
void apply_server_state(Server& server, const Json& state);

// Whether a notification with a tag last shown at `last` may show at `now`: whole seconds
// elapsed of 10 or more, or never shown.
bool may_notify_again(std::optional<std::chrono::steady_clock::time_point> last,
                      std::chrono::steady_clock::time_point now);

// Shows a notification unless one with the same tag was shown in the last 10 s.
void notify_once(Server& server, const std::string& tag, const std::string& title,
                 const std::string& body,
                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// One session: ends only with its reason ("no server yet", "not signed in yet", a request
// error, "bad cookie", "bad origin", the WebSocket client's description, "closed").
std::string server_session(Server& server, const SessionOptions& options = {});

// One turn of the loop: runs a session, logs "[norv] socket: <reason>" while a server is
// set, takes and clears `connected`, and returns the wait before the next session while
// moving `delay` on.
int server_connection_turn(Server& server, int& delay, const SessionOptions& options = {});

// The endless loop of sessions; never returns. Run it as a task started once at launch.
[[noreturn]] void run_server_connection(Server& server);

}  // namespace norv
