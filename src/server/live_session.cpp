/*
 * Keeps the desktop's live connection to the server: run_server_connection loops forever, each
 * turn running one server_session and then sleeping for a backoff. A session first fetches
 * /api/state into the server's bot-name and thread-status maps. It then opens the event WebSocket
 * with the session cookie and origin, and feeds every text message through parse_server_message
 * and apply_server_message. Those messages either raise notifications, at most one per tag within
 * the quiet time, or update thread statuses and refresh the tray. The connected flag, set once the
 * socket opens, is what resets the backoff after a session ends.
 */
#include "server/live_session.h"

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "net/http_client.h"
#include "server/server_requests.h"

namespace norv {

ReconnectStep next_reconnect_step(int delay, bool session_had_connected) {
  // The first member is the delay as given. Without a connection, the next delay from 1 goes 2, 4,
  // 8, then stays at 15; a session that had connected resets it to 1.
  return {delay, session_had_connected ? 1 : std::min(2 * delay, 15)};
}

std::string event_stream_url(const std::string& server_url) {
  std::string url = server_url;
  if (size_t at = url.find("http"); at != std::string::npos) url.replace(at, 4, "ws");
  return url + "/ws?client=desktop&system=linux";
}

namespace {

const Json EMPTY_OBJECT = Json::object();

// A member that should be an object; anything else reads as an object with no members.
const Json& object_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found != object.end() && found->is_object()) return *found;
  return EMPTY_OBJECT;
}

const Json& array_member(const Json& object, const char* key) {
  static const Json empty = Json::array();
  // The state answer may be any JSON, so a non-object reads as having no arrays.
  if (!object.is_object()) return empty;
  auto found = object.find(key);
  if (found != object.end() && found->is_array()) return *found;
  return empty;
}

}  // namespace

std::optional<ServerMessage> parse_server_message(std::string_view text) {
  std::optional<Json> json = parse_json(text);
  // Anything that isn't an object with a string type is dropped, and so is any unknown type.
  if (!json || !json->is_object()) return std::nullopt;
  std::optional<std::string> type = string_member(*json, "type");
  if (!type) return std::nullopt;
  const std::string& kind = *type;
  if (kind == "notify") {
    // A notify without a tag gets the empty tag, so all untagged notifications share one quiet
    // time.
    return NotifyMessage{string_member(*json, "tag").value_or(""),
                         string_member(*json, "title").value_or("Norv"),
                         string_member(*json, "body").value_or("")};
  }
  if (kind == "approval.requested") {
    // A missing or non-object approval reads as empty. That gives a null bot id, the default
    // summary and the empty thread id as the tag.
    const Json& approval = object_member(*json, "approval");
    ApprovalMessage message;
    message.bot_id = string_member(approval, "botId");
    message.summary = string_member(approval, "summary").value_or("Open Norv to answer.");
    message.thread_id = string_member(approval, "threadId").value_or("");
    return message;
  }
  if (kind == "thread.upserted") {
    const Json& thread = object_member(*json, "thread");
    // A thread without an id is stored under the empty key.
    return ThreadMessage{string_member(thread, "id").value_or(""),
                         string_member(thread, "status").value_or("")};
  }
  return std::nullopt;
}

void apply_server_message(Server& server, const ServerMessage& message) {
  if (const auto* notify = std::get_if<NotifyMessage>(&message)) {
    notify_once(server, notify->tag, notify->title, notify->body);
  } else if (const auto* approval = std::get_if<ApprovalMessage>(&message)) {
    // The lookup runs under the bots lock; a missing or unknown bot id reads as "A bot".
    std::string name = server.bots.with([&](const std::map<std::string, std::string>& bots) {
      if (!approval->bot_id) return std::string("A bot");
      auto found = bots.find(*approval->bot_id);
      return found == bots.end() ? std::string("A bot") : found->second;
    });
    // The thread id is the tag, so repeated requests in one thread within the quiet time notify
    // only once.
    notify_once(server, approval->thread_id, name + " is asking first", approval->summary);
  } else if (const auto* thread = std::get_if<ThreadMessage>(&message)) {
    server.threads.with(
        [&](std::map<std::string, std::string>& threads) { threads[thread->id] = thread->status; });
    if (server.hooks.refresh_tray) server.hooks.refresh_tray();
  }
}

void handle_server_text(Server& server, std::string_view text) {
  if (std::optional<ServerMessage> message = parse_server_message(text)) {
    apply_server_message(server, *message);
  }
}

void apply_server_state(Server& server, const Json& state) {
  // Later entries with the same id replace earlier ones.
  auto fill = [](const Json& entries, const char* value_key, const char* fallback) {
    std::map<std::string, std::string> map;
    for (const Json& entry : entries) {
      map[string_member(entry, "id").value_or("")] =
          string_member(entry, value_key).value_or(fallback);
    }
    return map;
  };
  // Both maps are replaced wholesale, so bots or threads missing from the new state are forgotten.
  // Entries without an id land under the empty key.
  server.bots.set(fill(array_member(state, "bots"), "name", "A bot"));
  server.threads.set(fill(array_member(state, "threads"), "status", ""));
}

bool may_notify_again(std::optional<std::chrono::steady_clock::time_point> last,
                      std::chrono::steady_clock::time_point now) {
  if (!last) return true;
  // duration_cast truncates, so a gap of 59.9 s counts as 59 whole seconds against the quiet time.
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last) >= NOTIFY_QUIET_TIME;
}

void notify_once(Server& server, const std::string& tag, const std::string& title,
                 const std::string& body, std::chrono::steady_clock::time_point now) {
  bool show = server.notified.with(
      [&](std::map<std::string, std::chrono::steady_clock::time_point>& notified) {
        auto found = notified.find(tag);
        // A suppressed notification leaves the stored time unchanged, so the quiet time runs from
        // the last notification shown.
        if (found != notified.end() && !may_notify_again(found->second, now)) return false;
        notified[tag] = now;
        return true;
      });
  // The hook is called after the lock is released.
  if (show && server.hooks.show_notification) server.hooks.show_notification(title, body);
}

std::string server_session(Server& server, const SessionOptions& options) {
  std::optional<std::string> url = current_server(server);
  // Each early return is the reason the turn logs.
  if (!url) return "no server yet";
  std::optional<std::string> cookie = session_cookie_header(server);
  if (!cookie) return "not signed in yet";

  // The state is read before the socket opens, so bot names and thread statuses are known before
  // any event arrives.
  Result<Json> state = server_get(server, "/api/state");
  if (!state) return state.error();
  apply_server_state(server, *state);
  if (server.hooks.refresh_tray) server.hooks.refresh_tray();

  // The session stays bound to this server and cookie until it ends.
  Result<WebSocketTarget> target = parse_websocket_url(event_stream_url(*url));
  if (!target) return target.error();
  // Both values go into header lines; a control character in either refuses the session before
  // connecting.
  if (!is_valid_header_value(*cookie)) return "bad cookie";
  if (!is_valid_header_value(*url)) return "bad origin";
  WebSocketOptions socket = options.socket;
  socket.headers = {{"cookie", *cookie}, {"origin", *url}};

  WebSocketClient client;
  if (Status opened = client.connect(*target, socket); !opened) return opened.error();
  // Set only after the opening handshake; server_connection_turn reads and clears it to choose the
  // backoff.
  server.connected.set(true);
  Status ended = client.run(options.ping_interval, [&](const WebSocketMessage& message) {
    // Binary messages are ignored.
    if (message.text) handle_server_text(server, message.data);
  });
  // Returns "closed" for a clean end, or else the failure's description.
  return ended ? "closed" : ended.error();
}

int server_connection_turn(Server& server, int& delay, const SessionOptions& options) {
  std::string reason = server_session(server, options);
  // Reasons are logged only once a server is known, so the wait for a first server stays quiet.
  if (current_server(server)) log_line("socket", reason);
  // exchange clears the flag so the next session starts as not connected.
  bool had_connected = server.connected.exchange(false);
  ReconnectStep step = next_reconnect_step(delay, had_connected);
  delay = step.next_delay;
  return step.wait_seconds;
}

void run_server_connection(Server& server) {
  int delay = 1;
  for (;;) {
    // Never returns: after each session, however it ended, the loop sleeps and tries again.
    int wait = server_connection_turn(server, delay);
    std::this_thread::sleep_for(std::chrono::seconds(wait));
  }
}

}  // namespace norv
