#include "signin/browser_signin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/os_error.h"
#include "base/random_key.h"
#include "base/tcp_table.h"
#include "base/utf8.h"

namespace norv {

namespace {

constexpr size_t READ_SIZE = 4096;
constexpr size_t MAX_HEAD_BYTES = 16 * 1024;
constexpr size_t MAX_DRAIN_BYTES = 1024 * 1024;
constexpr std::chrono::milliseconds DRAIN_TIME{1'000};
constexpr size_t MAX_CODE_BYTES = 128;
constexpr std::chrono::milliseconds SIGNIN_RETRY_PAUSE{200};

// Waits until `fd` has something to read (or its peer closed); false at the deadline.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// The request target of a "GET " first line; empty for anything else.
std::string request_target(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() < 4 || !line.starts_with("GET ")) return {};
  line.remove_prefix(4);
  return std::string(line.substr(0, line.find(' ')));
}

// Reads the request head (up to its blank line, at most MAX_HEAD_BYTES) within the
// time limit; what came is kept even when the head never ends.
std::string read_request(int connection, std::chrono::milliseconds timeout) {
  int flags = fcntl(connection, F_GETFL);
  if (flags >= 0) (void)fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string head;
  char buffer[READ_SIZE];
  while (head.size() < MAX_HEAD_BYTES && head.find("\r\n\r\n") == std::string::npos &&
         head.find("\n\n") == std::string::npos) {
    if (!wait_readable(connection, deadline)) break;
    ssize_t n = recv(connection, buffer, std::min(sizeof buffer, MAX_HEAD_BYTES - head.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  return head;
}

// After the answer: no more writing, then read and drop what the browser still sends
// (the rest of a long request, a body) for a short while, so the close is orderly and
// the browser is not reset before it has read the answer.
void close_gracefully(int connection) {
  (void)shutdown(connection, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + DRAIN_TIME;
  size_t drained = 0;
  char buffer[READ_SIZE];
  while (drained < MAX_DRAIN_BYTES && wait_readable(connection, deadline)) {
    ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  close(connection);
}

// What the accept loop shares with the connections it serves (which may outlive it).
struct SigninRound {
  // Whether a code that comes now is handed back (its attempt is the newest and its
  // server is current); called under `mutex`.
  std::function<bool()> wanted;
  // Hands the code's address to the main window; called once, after the answer.
  std::function<void(const std::string& base, const std::string& link)> hand_back;
  std::string base;
  std::mutex mutex;
  std::condition_variable slot_freed;
  int serving = 0;
  bool ended = false;  // a valid return came, handed back or dropped: the rest get "Not found"
};

// Answers one connection on its own thread. Only the first valid return ends the round,
// and gets the success page only when it is wanted, so the browser is never told of a
// sign-in that is not handed back.
void serve(int connection, const std::string& state, std::chrono::milliseconds read_timeout,
           const std::shared_ptr<SigninRound>& round) {
  std::optional<std::string> code =
      signin_code_from_request(read_request(connection, read_timeout), state);
  bool claimed = false;
  if (code) {
    std::lock_guard lock(round->mutex);
    if (!round->ended) {
      claimed = round->wanted();
      round->ended = true;
    }
  }
  if (claimed) {
    write_http_response(connection, "200 OK", SIGNIN_SUCCESS_PAGE);
  } else {
    write_http_response(connection, "404 Not Found", "Not found");
  }
  close_gracefully(connection);
  if (claimed) round->hand_back(round->base, round->base + "/api/auth/desktop?code=" + *code);
  std::lock_guard lock(round->mutex);
  --round->serving;
  round->slot_freed.notify_all();
}

// Whether a connection the listener took was made by one of the user's own programs: the
// socket on its far end is the user's and a process holds it. Anything else (another
// account's program, a connection already gone, one that cannot be told) is not.
bool made_by_the_user(int connection) {
  std::optional<TcpConnection> ends = tcp_connection_of(connection);
  return ends && far_end_is_held_by(this_computers_tcp_sockets(), *ends, geteuid());
}

}  // namespace

std::string signin_base(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server);
}

bool is_current_signin_server(std::string_view base,
                              const std::optional<std::string>& current_server) {
  return current_server && signin_base(*current_server) == base;
}

std::optional<std::string> signin_code_from_request(std::string_view request,
                                                    std::string_view state) {
  const std::string target = request_target(to_valid_utf8(request));
  // Only a path: anything else would become part of the host the target is read against.
  if (!target.starts_with('/')) return std::nullopt;
  std::optional<Url> url;
  if (auto parsed = Url::parse("http://127.0.0.1" + target)) url = std::move(*parsed);
  std::optional<std::string> code = callback_query_param(url, "code");
  if (!code || !is_valid_signin_code(*code)) return std::nullopt;
  if (!url || url->pathname() != "/signin" || callback_query_param(url, "state") != state)
    return std::nullopt;
  return code;
}

std::optional<std::string> callback_query_param(const std::optional<Url>& url,
                                                std::string_view key) {
  if (!url || !url->query()) return std::nullopt;
  return form_value(*url->query(), key);
}

bool is_valid_signin_code(std::string_view code) {
  if (code.empty() || code.size() > MAX_CODE_BYTES) return false;
  for (char c : code) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void write_http_response(int connection, std::string_view status, std::string_view body) {
  std::string answer;
  answer.reserve(160 + body.size());
  answer.append("HTTP/1.1 ").append(status).append("\r\n");
  answer.append("Content-Type: text/html; charset=utf-8\r\n");
  answer.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  answer.append("Cache-Control: no-store\r\n");
  answer.append("Connection: close\r\n\r\n");
  answer.append(body);
  size_t sent = 0;
  while (sent < answer.size()) {
    ssize_t n = send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void run_signin_listener(const Signin& signin, SigninListener listener, const SigninHooks& hooks) {
  const auto deadline = std::chrono::steady_clock::now() + hooks.timings.deadline;
  auto round = std::make_shared<SigninRound>();
  // Copies: the connections may outlive this thread and its hooks.
  round->wanted = [&signin, attempt = listener.attempt, base = listener.base,
                   current_server = hooks.current_server] {
    return signin.attempt.load() == attempt && current_server &&
           is_current_signin_server(base, current_server());
  };
  round->hand_back = hooks.hand_back;
  round->base = listener.base;
  // The port is held until the deadline, whatever comes: while the browser tab may still
  // hold a code, a freed port could be taken by another account, which would receive it.
  // The thread sleeps until a connection comes or the deadline passes.
  for (;;) {
    {
      std::unique_lock lock(round->mutex);
      if (!round->slot_freed.wait_until(lock, deadline,
                                        [&] { return round->serving < SIGNIN_MAX_CONNECTIONS; }))
        break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{listener.socket, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    int connection = ready < 0 ? -1 : accept4(listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // Gone before it was taken, or nothing waits after all: look again. Anything else
      // (out of descriptors, say) would come back at once, so it waits a moment first.
      if (ready > 0 &&
          (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR))
        continue;
      std::unique_lock lock(round->mutex);
      round->slot_freed.wait_for(lock, SIGNIN_RETRY_PAUSE);
      continue;
    }
    // Another account's program is never answered and takes no slot: it could forge a
    // return with the state from the browser's command line, or hold the slots idle.
    if (!made_by_the_user(connection)) {
      close(connection);
      continue;
    }
    std::lock_guard lock(round->mutex);
    ++round->serving;
    try {
      std::thread(serve, connection, listener.state, hooks.timings.read_timeout, round).detach();
    } catch (const std::system_error& e) {
      --round->serving;
      close(connection);
      log_line("sign-in", std::string("can't serve a connection: ") + e.what());
    }
  }
  close(listener.socket);
}

void start_browser_signin(Signin& signin, const std::optional<std::string>& current_server,
                          const SigninHooks& hooks) {
  if (!current_server) return;
  std::string base = signin_base(*current_server);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_line("sign-in", "can't listen: " + os_error_text(errno));
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
      listen(fd, 128) < 0) {
    const int error_number = errno;
    close(fd);
    log_line("sign-in", "can't listen: " + os_error_text(error_number));
    return;
  }
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    close(fd);
    return;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    close(fd);
    return;
  }
  const uint16_t port = ntohs(address.sin_port);
  SigninListener listener{random_key(), base, signin.attempt.fetch_add(1) + 1, fd};

  hooks.open_in_browser(base + "/api/auth/google?port=" + std::to_string(port) +
                        "&state=" + listener.state);
  try {
    std::thread(run_signin_listener, std::cref(signin), std::move(listener), hooks).detach();
  } catch (const std::system_error& e) {
    close(fd);
    log_line("sign-in", std::string("can't start the listener: ") + e.what());
  }
}

}  // namespace norv
