#include "net/websocket_client.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>

#include "base/url.h"
#include "net/frame_boundary.h"
#include "net/http_client.h"
#include "net/loopback_gate.h"
#include "net/root_certificates.h"

namespace norv {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

Result<WebSocketTarget> parse_websocket_url(std::string_view url) {
  Result<Url> parsed = Url::parse(url);
  if (!parsed) return error("the address isn't a valid URL");
  WebSocketTarget target;
  if (parsed->scheme() == "wss") {
    target.secure = true;
  } else if (parsed->scheme() != "ws") {
    return error("the scheme " + parsed->scheme() + " isn't ws or wss");
  }
  if (!parsed->username().empty() || !parsed->password().empty()) {
    return error("the address has a user name, which a WebSocket address can't carry");
  }
  if (!parsed->host() || parsed->host()->empty()) return error("the address has no host");
  // Port 0 is a valid URL but no place to connect to.
  if (parsed->port() == uint16_t{0}) return error("the address has an invalid port");
  target.host = *parsed->host();
  target.port = parsed->port().value_or(target.secure ? 443 : 80);
  // A fragment never goes to the server.
  target.target = parsed->pathname() + parsed->search();
  if (target.target.empty() || target.target[0] != '/') target.target.insert(0, "/");
  return target;
}

namespace {

std::shared_ptr<ssl::context> make_tls_context(std::string_view roots_pem, error_code& ec) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->set_verify_mode(ssl::verify_peer);
  context->add_certificate_authority(net::buffer(roots_pem.data(), roots_pem.size()), ec);
  return context;
}

// Built once: parsing the list costs a few milliseconds, and it never changes.
std::shared_ptr<ssl::context> built_in_tls_context(error_code& ec) {
  static error_code build_error;
  static std::shared_ptr<ssl::context> context = [] {
    std::string all;
    for (std::string_view pem : built_in_root_certificates()) all.append(pem).push_back('\n');
    return make_tls_context(all, build_error);
  }();
  ec = build_error;
  return context;
}

// "[::1]" names the address "::1" for the resolver and the TLS check.
std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

bool is_ip_address(const std::string& host) {
  error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// The end of a stream that is not a failure: a close frame, or the connection ending.
bool is_orderly_end(const error_code& ec) {
  return ec == websocket::error::closed || ec == net::error::eof ||
         ec == ssl::error::stream_truncated;
}

std::string silence_text(std::chrono::milliseconds quiet) {
  const auto ms = quiet.count();
  std::string amount =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "the server sent nothing for " + amount;
}

// The layer under the WebSocket stream: passes every byte through and follows the frames
// read after the opening handshake, so a connection that ends inside a frame (its header
// included) is told from one that ends between frames. Beast keeps what it has read of a
// frame to itself.
template <class Next>
class FrameWatch {
 public:
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit FrameWatch(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  // Called once the opening handshake succeeded: what was read after the reply's head
  // is the start of the first frames.
  void start_frames() {
    if (const size_t end = handshake_.find("\r\n\r\n"); end != std::string::npos) {
      frames_.feed(std::string_view(handshake_).substr(end + 4));
    }
    handshake_.clear();
    handshake_.shrink_to_fit();
    in_frames_ = true;
  }
  bool between_frames() const { return frames_.between_frames(); }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    auto executor = net::get_associated_executor(handler, next_.get_executor());
    next_.async_read_some(
        buffers,
        net::bind_executor(executor, [this, buffers, done = std::forward<Handler>(handler)](
                                         error_code ec, std::size_t n) mutable {
          for (auto piece : beast::buffers_range(beast::buffers_prefix(n, buffers))) {
            watch(std::string_view(static_cast<const char*>(piece.data()), piece.size()));
          }
          std::move(done)(ec, n);
        }));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  void watch(std::string_view bytes) {
    if (in_frames_) {
      frames_.feed(bytes);
    } else if (handshake_.size() < MAX_HANDSHAKE_BYTES) {
      handshake_.append(bytes);
    }
  }

  // Beast refuses a reply head larger than this long before.
  static constexpr size_t MAX_HANDSHAKE_BYTES = 1u << 20;
  Next next_;
  std::string handshake_;
  bool in_frames_ = false;
  FrameBoundary frames_;
};

template <class Next>
void teardown(beast::role_type role, FrameWatch<Next>& stream, error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class TeardownHandler>
void async_teardown(beast::role_type role, FrameWatch<Next>& stream, TeardownHandler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace

struct WebSocketClient::Impl {
  using PlainStream = websocket::stream<FrameWatch<beast::tcp_stream>>;
  using SecureStream = websocket::stream<FrameWatch<beast::ssl_stream<beast::tcp_stream>>>;

  enum class Phase { idle, connecting, open, ended };

  net::io_context io;
  std::shared_ptr<ssl::context> tls;
  std::optional<PlainStream> plain;
  std::optional<SecureStream> secure;
  std::optional<tcp::resolver> resolver;
  std::optional<net::steady_timer> ping_timer;
  Phase phase = Phase::idle;  // only touched on the thread running `io`
  std::atomic<bool> close_requested{false};

  template <class F>
  auto with_stream(F&& f) {
    return secure ? f(*secure) : f(*plain);
  }

  // Drops the connection at once: every operation in flight ends with an error.
  void drop() {
    if (resolver) resolver->cancel();
    if (ping_timer) ping_timer->cancel();
    with_stream([](auto& ws) {
      error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
  }

  // Runs on the io thread: the close asked for by `close`.
  void on_close_requested() {
    if (phase == Phase::connecting) {
      drop();
    } else if (phase == Phase::open) {
      // The closing handshake is bounded by the stream's own time limit.
      with_stream([this](auto& ws) {
        ws.async_close(websocket::close_code::normal, [this](error_code) { drop(); });
      });
    }
  }

  template <class Stream>
  Status connect_stream(Stream& ws, const WebSocketTarget& target, const WebSocketOptions& options);

  template <class Stream>
  Status run_stream(Stream& ws, std::chrono::milliseconds ping_interval,
                    const std::function<void(const WebSocketMessage&)>& on_message);
};

template <class Stream>
Status WebSocketClient::Impl::connect_stream(Stream& ws, const WebSocketTarget& target,
                                             const WebSocketOptions& options) {
  constexpr bool is_secure = std::is_same_v<Stream, SecureStream>;
  const std::string host = bare_host(target.host);
  const std::string port = std::to_string(target.port);
  const bool default_port = target.port == (target.secure ? 443 : 80);
  const std::string host_header = default_port ? target.host : target.host + ":" + port;

  error_code result;
  std::string declined_status;
  std::string refused;  // why the loopback gate refused the connection
  bool timed_out = false;
  http::response<http::string_body> reply;

  // One deadline for the lookup, the connection, TLS and the opening handshake.
  net::steady_timer deadline(io);
  deadline.expires_after(options.handshake_time_limit);
  deadline.async_wait([&](error_code ec) {
    if (ec) return;
    timed_out = true;
    drop();
  });
  auto finish = [&](error_code ec) {
    result = ec;
    deadline.cancel();
    // A failed handshake may leave the stream's own timer waiting: do not wait for it.
    if (ec) io.stop();
  };

  auto on_handshake = [&](error_code ec) {
    if (ec && reply.result_int() != 0) declined_status = std::to_string(reply.result_int());
    finish(ec);
  };
  auto start_websocket = [&] {
    ws.set_option(websocket::stream_base::timeout{options.handshake_time_limit,
                                                  websocket::stream_base::none(), false});
    ws.set_option(websocket::stream_base::decorator([&options](websocket::request_type& req) {
      req.erase(http::field::user_agent);  // the client names no product of its own
      for (const auto& [name, value] : options.headers) req.set(name, value);
    }));
    ws.read_message_max(options.max_message_bytes);
    ws.async_handshake(reply, host_header, target.target, on_handshake);
  };
  auto on_tls = [&](error_code ec) {
    if (ec) return finish(ec);
    start_websocket();
  };
  auto on_connect = [&](error_code ec, const tcp::endpoint& peer) {
    if (ec) return finish(ec);
    // Nothing is sent to this computer until the gate has seen who took the connection.
    error_code local_ec;
    tcp::endpoint local = beast::get_lowest_layer(ws).socket().local_endpoint(local_ec);
    ConnectionEnds ends{local_ec ? std::string() : local.address().to_string(), local.port(),
                        peer.address().to_string(), peer.port()};
    if (Status allowed = check_loopback_connection(ends); !allowed) {
      refused = allowed.error();
      return finish(net::error::access_denied);
    }
    if constexpr (is_secure) {
      auto& stream = ws.next_layer().next_layer();
      // SSL_set_tlsext_host_name is a macro with a C cast; this is its expansion.
      if (!is_ip_address(host))
        SSL_ctrl(stream.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str()));
      stream.set_verify_mode(ssl::verify_peer);
      stream.set_verify_callback(ssl::host_name_verification(host));
      stream.async_handshake(ssl::stream_base::client, on_tls);
    } else {
      start_websocket();
    }
  };
  auto on_resolve = [&](error_code ec, tcp::resolver::results_type results) {
    if (ec) return finish(ec);
    beast::get_lowest_layer(ws).async_connect(results, on_connect);
  };
  resolver->async_resolve(host, port, on_resolve);

  phase = Phase::connecting;
  io.restart();
  io.run();
  resolver.reset();

  if (!result && !close_requested) {
    ws.next_layer().start_frames();
    phase = Phase::open;
    return {};
  }
  phase = Phase::ended;
  if (!refused.empty()) return error(refused);
  if (timed_out) return error("the connection timed out");
  if (close_requested && (!result || result == net::error::operation_aborted)) {
    return error("the connection was closed before it opened");
  }
  if (!declined_status.empty()) return error(result.message() + " (HTTP " + declined_status + ")");
  return error(result.message());
}

template <class Stream>
Status WebSocketClient::Impl::run_stream(
    Stream& ws, std::chrono::milliseconds ping_interval,
    const std::function<void(const WebSocketMessage&)>& on_message) {
  error_code end;
  bool done = false;
  bool ping_in_flight = false;
  bool close_frame_seen = false;
  bool stalled = false;
  bool mid_message = false;
  auto last_frame = std::chrono::steady_clock::now();
  beast::flat_buffer buffer;
  ping_timer.emplace(io);
  // Once the server's close frame is in, the stream has ended in order, whatever the
  // connection does while it is torn down. Every control frame (a pong too) shows that
  // the server is still there.
  ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
    last_frame = std::chrono::steady_clock::now();
    if (kind == websocket::frame_type::close) close_frame_seen = true;
  });

  std::function<void()> read_next = [&] {
    ws.async_read(buffer, [&](error_code ec, size_t) {
      if (ec) {
        end = ec;
        // Part of a message, or an end of the connection inside a frame (its header
        // too): the connection broke, it did not end.
        mid_message = !ws.is_message_done() || buffer.size() > 0 ||
                      (is_orderly_end(ec) && !ws.next_layer().between_frames());
        done = true;
        drop();
        io.stop();  // a ping or timer still in flight has nothing left to do
        return;
      }
      last_frame = std::chrono::steady_clock::now();
      WebSocketMessage message{ws.got_text(), beast::buffers_to_string(buffer.data())};
      buffer.consume(buffer.size());
      on_message(message);
      read_next();
    });
  };
  std::function<void()> tick = [&] {
    // A server that sent no frame, not even a pong, for two ping intervals is gone
    // (a stalled peer or a connection that died without a word).
    if (std::chrono::steady_clock::now() - last_frame >= 2 * ping_interval) {
      stalled = true;
      done = true;
      drop();
      io.stop();
      return;
    }
    // Only one ping may be in flight; a peer that is not reading just misses one.
    if (!ping_in_flight) {
      ping_in_flight = true;
      ws.async_ping({}, [&](error_code) { ping_in_flight = false; });
    }
    ping_timer->expires_after(ping_interval);
    ping_timer->async_wait([&](error_code ec) {
      if (!ec && !done) tick();
    });
  };

  if (ping_interval.count() > 0) tick();
  read_next();
  // A close asked for before this point was posted and runs now, inside the loop.
  io.restart();
  io.run();
  phase = Phase::ended;
  ping_timer.reset();
  ws.control_callback();
  if (close_requested) return {};
  if (stalled) return error(silence_text(2 * ping_interval));
  if (close_frame_seen) return {};
  if (mid_message) return error("the connection was lost in the middle of a message");
  if (is_orderly_end(end)) return {};
  return error(end.message());
}

WebSocketClient::WebSocketClient() : impl_(std::make_unique<Impl>()) {}

WebSocketClient::~WebSocketClient() = default;

Status WebSocketClient::connect(const WebSocketTarget& target, const WebSocketOptions& options) {
  Impl& impl = *impl_;
  if (impl.phase != Impl::Phase::idle) return error("the client was used already");
  for (const auto& [name, value] : options.headers) {
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) {
      return error("the header " + name + " has a character that isn't allowed there");
    }
  }
  if (target.secure) {
    error_code ec;
    impl.tls = options.trusted_roots_pem.empty() ? built_in_tls_context(ec)
                                                 : make_tls_context(options.trusted_roots_pem, ec);
    if (ec) return error("the trusted root certificates couldn't be read: " + ec.message());
    impl.secure.emplace(impl.io, *impl.tls);
  } else {
    impl.plain.emplace(impl.io);
  }
  impl.resolver.emplace(impl.io);
  if (impl.close_requested) {
    impl.phase = Impl::Phase::ended;
    return error("the connection was closed before it opened");
  }
  return impl.with_stream([&](auto& ws) { return impl.connect_stream(ws, target, options); });
}

Status WebSocketClient::run(std::chrono::milliseconds ping_interval,
                            const std::function<void(const WebSocketMessage&)>& on_message) {
  Impl& impl = *impl_;
  if (impl.phase != Impl::Phase::open) return error("the connection isn't open");
  return impl.with_stream([&](auto& ws) { return impl.run_stream(ws, ping_interval, on_message); });
}

void WebSocketClient::close() {
  Impl* impl = impl_.get();
  if (impl->close_requested.exchange(true)) return;
  net::post(impl->io, [impl] { impl->on_close_requested(); });
}

}  // namespace norv
