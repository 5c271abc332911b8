#include "signin/browser_signin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/os_error.h"
#include "base/random_key.h"
#include "base/socket_diag.h"
#include "base/tcp_table.h"
#include "base/utf8.h"
#include "signin/web_engine_sockets.h"

namespace norv {

namespace {

constexpr size_t READ_SIZE = 4096;
constexpr size_t MAX_HEAD_BYTES = 16 * 1024;
constexpr size_t MAX_DRAIN_BYTES = 1024 * 1024;
constexpr std::chrono::milliseconds DRAIN_TIME{1'000};
constexpr size_t MAX_CODE_BYTES = 128;
constexpr std::chrono::milliseconds SIGNIN_RETRY_PAUSE{200};
constexpr int SIGNIN_BACKLOG = 128;
constexpr int SIGNIN_PORT_TRIES = 8;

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

// One attempt's round, shared by the thread that holds its port and the connections it
// serves (which may outlive it).
struct SigninRound {
  const Signin* signin = nullptr;
  uint64_t attempt = 0;
  std::string state;
  std::string base;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds read_timeout{};
  std::function<std::optional<std::string>()> current_server;
  std::function<void(const std::string& base, const std::string& link)> hand_back;
  std::mutex mutex;
  bool ended = false;  // a valid return came, handed back or dropped: the rest get "Not found"

  // Whether a code that comes now is handed back: the round is within its deadline, its
  // attempt is the newest and its server is current.
  bool wants_code() const {
    return std::chrono::steady_clock::now() < deadline && signin->attempt.load() == attempt &&
           current_server && is_current_signin_server(base, current_server());
  }
};

struct HeldPort {
  int socket = -1;
  std::shared_ptr<SigninRound> round;
};

}  // namespace

// What the holding thread shares with the sign-ins and the connections it serves.
struct SigninPorts {
  int wakeup = -1;  // an eventfd: new ports were handed over, or a slot freed
  std::mutex mutex;
  std::vector<HeldPort> added;  // handed over, not yet taken by the thread
  int serving = 0;

  void wake() const {
    const uint64_t one = 1;
    (void)!write(wakeup, &one, sizeof one);
  }
};

namespace {

void free_slot(SigninPorts& ports) {
  {
    std::lock_guard lock(ports.mutex);
    --ports.serving;
  }
  ports.wake();
}

// Answers one connection on its own thread. Only the first valid return ends the round,
// and gets the success page only when it is wanted, so the browser is never told of a
// sign-in that is not handed back.
void serve(int connection, const std::shared_ptr<SigninRound>& round,
           const std::shared_ptr<SigninPorts>& ports) {
  std::optional<std::string> code =
      signin_code_from_request(read_request(connection, round->read_timeout), round->state);
  bool claimed = false;
  if (code) {
    std::lock_guard lock(round->mutex);
    if (!round->ended) {
      claimed = round->wants_code();
      round->ended = true;
    }
  }
  if (claimed) {
    write_http_response(connection, "200 OK", SIGNIN_SUCCESS_PAGE);
  } else {
    write_http_response(connection, "404 Not Found", "Not found");
  }
  close_gracefully(connection);
  // Only now: the browser has its answer before the main window moves on.
  if (claimed) round->hand_back(round->base, round->base + "/api/auth/desktop?code=" + *code);
  free_slot(*ports);
}

// Logged once a run: why a connection could not be told, and so was refused.
void log_cannot_tell(const std::string& why) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) log_line("sign-in", why + " Such connections are refused.");
}

// Whether a connection the thread took was made by one of the user's own programs that is
// not the client's own web engine: a page in a web view of ours could else send a return
// with the state from the browser's command line. Anything else (another account's
// program, a connection already gone, one that cannot be told) is not. Another account's
// is told from the kernel's answer alone.
bool made_by_the_users_program(int connection) {
  const std::optional<TcpConnection> ends = tcp_connection_of(connection);
  if (!ends) return false;
  auto far = far_end_socket(*ends);
  if (!far) {
    log_cannot_tell(far.error());
    return false;
  }
  if (!*far || !far_end_is_held_by(**far, geteuid())) return false;
  auto engine = web_engine_holds_socket((*far)->inode);
  if (!engine) {
    log_cannot_tell(engine.error());
    return false;
  }
  if (*engine) return false;
  // Still held as it was: a socket the engine let go of while its processes were looked
  // at is held by no one now, and is not taken for the user's.
  auto again = far_end_socket(*ends);
  return again && *again && far_end_is_held_by(**again, geteuid()) &&
         (*again)->inode == (*far)->inode;
}

// The holding thread's body: waits on every port handed over and on the wakeup; takes a
// connection only while a slot is free. It never ends, and keeps every port.
void hold_signin_ports(std::shared_ptr<SigninPorts> ports) {
  std::vector<HeldPort> held;
  std::vector<pollfd> waiting;
  for (;;) {
    bool slot_free = false;
    {
      std::lock_guard lock(ports->mutex);
      for (HeldPort& port : ports->added) held.push_back(std::move(port));
      ports->added.clear();
      slot_free = ports->serving < SIGNIN_MAX_CONNECTIONS;
    }
    waiting.assign(1, pollfd{ports->wakeup, POLLIN, 0});
    // With every slot taken, connections wait in the backlogs until one frees.
    if (slot_free)
      for (const HeldPort& port : held) waiting.push_back(pollfd{port.socket, POLLIN, 0});
    if (poll(waiting.data(), waiting.size(), -1) < 0) continue;  // EINTR
    if (waiting[0].revents != 0) {
      uint64_t count = 0;
      (void)!read(ports->wakeup, &count, sizeof count);
    }
    for (size_t i = 1; i < waiting.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      {
        // Only this thread takes slots: one free now is still free once it is taken.
        std::lock_guard lock(ports->mutex);
        if (ports->serving >= SIGNIN_MAX_CONNECTIONS) break;
      }
      const HeldPort& port = held[i - 1];
      const int connection = accept4(port.socket, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        // Gone before it was taken (reset in the backlog), or nothing waits after all:
        // look again. Anything else (out of descriptors, say) would come back at once, so
        // it waits a moment first.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR)
          std::this_thread::sleep_for(SIGNIN_RETRY_PAUSE);
        continue;
      }
      // Another account's program is never answered and takes no slot: it could forge a
      // return with the state from the browser's command line, or hold the slots idle.
      if (!made_by_the_users_program(connection)) {
        close(connection);
        continue;
      }
      std::lock_guard lock(ports->mutex);
      ++ports->serving;
      try {
        std::thread(serve, connection, port.round, ports).detach();
      } catch (const std::system_error& e) {
        --ports->serving;
        close(connection);
        log_line("sign-in", std::string("can't serve a connection: ") + e.what());
      }
    }
  }
}

// A listening, non-blocking socket of `family` on `address`; the errno of a failure.
int listening_socket(int family, const sockaddr* address, socklen_t size, int& failure) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    failure = errno;
    return -1;
  }
  const int on = 1;
  if (family == AF_INET6) (void)setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, address, size) < 0 || listen(fd, SIGNIN_BACKLOG) < 0) {
    failure = errno;
    close(fd);
    return -1;
  }
  return fd;
}

struct SigninPortPair {
  uint16_t port = 0;
  std::vector<int> sockets;  // 127.0.0.1's, then ::1's when this computer has one
};

// A port free on both 127.0.0.1 and ::1, bound on both: a browser sent to `localhost` may
// try either, and another account must find neither free. 127.0.0.1 alone where there is no
// IPv6 loopback.
Result<SigninPortPair> bind_signin_ports() {
  int failure = 0;
  for (int attempt = 0; attempt < SIGNIN_PORT_TRIES; ++attempt) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int first =
        listening_socket(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4, failure);
    if (first < 0) break;
    socklen_t length = sizeof v4;
    if (getsockname(first, reinterpret_cast<sockaddr*>(&v4), &length) < 0) {
      failure = errno;
      close(first);
      break;
    }
    const uint16_t port = ntohs(v4.sin_port);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(port);
    const int second =
        listening_socket(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6, failure);
    if (second >= 0) return SigninPortPair{port, {first, second}};
    if (failure == EADDRNOTAVAIL || failure == EAFNOSUPPORT) {
      static std::atomic<bool> told{false};
      if (!told.exchange(true))
        log_line("sign-in", "no IPv6 loopback here (" + os_error_text(failure) +
                                "); listening on 127.0.0.1 only");
      return SigninPortPair{port, {first}};
    }
    close(first);
    if (failure != EADDRINUSE) break;  // taken on ::1: another port
  }
  return error(os_error_text(failure));
}

// The holding thread's shared state, made with its thread by the first attempt.
std::shared_ptr<SigninPorts> signin_ports(Signin& signin) {
  std::lock_guard lock(signin.mutex);
  if (signin.ports) return signin.ports;
  auto ports = std::make_shared<SigninPorts>();
  ports->wakeup = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ports->wakeup < 0) {
    log_line("sign-in", "can't start the listener: " + os_error_text(errno));
    return nullptr;
  }
  try {
    std::thread(hold_signin_ports, ports).detach();
  } catch (const std::system_error& e) {
    close(ports->wakeup);
    log_line("sign-in", std::string("can't start the listener: ") + e.what());
    return nullptr;
  }
  signin.ports = ports;
  return ports;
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

void start_browser_signin(Signin& signin, const std::optional<std::string>& current_server,
                          const SigninHooks& hooks) {
  if (!current_server) return;
  std::string base = signin_base(*current_server);

  auto bound = bind_signin_ports();
  if (!bound) {
    log_line("sign-in", "can't listen: " + bound.error());
    return;
  }
  std::shared_ptr<SigninPorts> ports = signin_ports(signin);
  if (!ports) {
    for (int fd : bound->sockets) close(fd);
    return;
  }
  auto round = std::make_shared<SigninRound>();
  round->signin = &signin;
  round->state = random_key();
  round->base = base;
  round->attempt = signin.attempt.fetch_add(1) + 1;
  round->deadline = std::chrono::steady_clock::now() + hooks.timings.deadline;
  round->read_timeout = hooks.timings.read_timeout;
  // Copies: the connections may outlive the hooks.
  round->current_server = hooks.current_server;
  round->hand_back = hooks.hand_back;
  {
    std::lock_guard lock(ports->mutex);
    for (int fd : bound->sockets) ports->added.push_back(HeldPort{fd, round});
  }
  ports->wake();
  hooks.open_in_browser(base + "/api/auth/google?port=" + std::to_string(bound->port) +
                        "&state=" + round->state);
}

}  // namespace norv
