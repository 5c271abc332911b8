// A small WebSocket client (RFC 6455) over plain TCP (ws) or TLS (wss), on Boost.Beast.
// One thread drives it: `connect`, then `run` until the stream ends. `close` may be called
// from any other thread at any time. wss trusts only the public root authorities built
// into the program (see root_certificates.h), never the system's store. All of Beast and
// Asio is compiled in websocket_client.cpp alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace norv {

// The largest incoming message kept in memory: 16 MiB. Event streams carry small messages;
// a peer that sends more ends the stream (close code 1009) instead of making the client
// hold it.
inline constexpr std::size_t WEBSOCKET_MAX_MESSAGE_BYTES = 16u << 20;

struct WebSocketTarget {
  bool secure = false;  // wss
  std::string host;     // as the URL Standard serializes it, IPv6 in brackets
  uint16_t port = 0;
  std::string target;  // path and query, at least "/"
};

// Reads a "ws://" or "wss://" URL by the URL Standard. A URL with a user name or password,
// or with port 0, is refused. The error describes what is wrong with it.
Result<WebSocketTarget> parse_websocket_url(std::string_view url);

struct WebSocketOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // added to the opening request
  std::size_t max_message_bytes = WEBSOCKET_MAX_MESSAGE_BYTES;
  // Bounds each of the name lookup, connection, TLS and opening handshakes together, and
  // the closing handshake.
  std::chrono::milliseconds handshake_time_limit{30'000};
  // PEM roots to trust instead of the built-in list; empty means the built-in list.
  // Tests use it to reach a server whose authority they made themselves.
  std::string trusted_roots_pem;
};

struct WebSocketMessage {
  bool text = false;  // a text message, else binary
  std::string data;
};

class WebSocketClient {
 public:
  WebSocketClient();
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Looks the host up, connects, negotiates TLS for wss and completes the opening
  // handshake. Blocking. The error is a description of what failed.
  Status connect(const WebSocketTarget& target, const WebSocketOptions& options);

  // Reads until the stream ends, calling `on_message` (on this thread) for every text and
  // binary message; the client answers the server's pings itself. With a non-zero
  // `ping_interval` it sends a ping with an empty payload at once and then every interval;
  // a ping that cannot be sent is skipped. Success: the server closed the stream (a close
  // frame or the end of the connection between messages) or `close` was called; error: a
  // read failure, the connection lost in the middle of a message, or (with pings) no
  // frame at all from the server, pongs included, for two ping intervals.
  Status run(std::chrono::milliseconds ping_interval,
             const std::function<void(const WebSocketMessage&)>& on_message);

  // Ends a `connect` or `run` in progress, or the next one, soon. Any thread.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norv
