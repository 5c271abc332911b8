#include "signin/browser_signin.h"

#include <arpa/inet.h>
#include <glib.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/log.h"
#include "base/os_error.h"
#include "base/random_key.h"

namespace norv {

std::atomic<uint64_t> SIGNIN_ATTEMPT{0};

namespace {

constexpr size_t READ_SIZE = 4096;
constexpr size_t MAX_CODE_BYTES = 128;

// UTF-8 with every invalid byte replaced by U+FFFD.
std::string utf8_lossy(std::string_view in) {
  gchar* valid = g_utf8_make_valid(in.data(), static_cast<gssize>(in.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// The request target of a "GET " first line; empty for anything else.
std::string request_target(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() < 4 || !line.starts_with("GET ")) return {};
  line.remove_prefix(4);
  return std::string(line.substr(0, line.find(' ')));
}

std::string read_request(int connection, std::chrono::milliseconds timeout) {
  int flags = fcntl(connection, F_GETFL);
  if (flags >= 0) (void)fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[READ_SIZE];
  ssize_t n = recv(connection, buffer, sizeof buffer, 0);
  if (n <= 0) return {};
  return utf8_lossy(std::string_view(buffer, static_cast<size_t>(n)));
}

// Answers one connection; the code when it was the valid return of this attempt.
std::optional<std::string> serve(int connection, const SigninListener& listener,
                                 const SigninTimings& timings) {
  const std::string target = request_target(read_request(connection, timings.read_timeout));
  std::optional<Url> url;
  if (auto parsed = Url::parse("http://127.0.0.1" + target)) url = std::move(*parsed);
  std::optional<std::string> code = callback_query_param(url, "code");
  if (code && !is_valid_signin_code(*code)) code.reset();
  const bool accepted = url && url->pathname() == "/signin" &&
                        callback_query_param(url, "state") == listener.state;
  if (code && accepted) {
    write_http_response(connection, "200 OK", SIGNIN_SUCCESS_PAGE);
    return code;
  }
  write_http_response(connection, "404 Not Found", "Not found");
  return std::nullopt;
}

}  // namespace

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

void run_signin_listener(SigninListener listener, const SigninSeams& seams) {
  const auto deadline = std::chrono::steady_clock::now() + seams.timings.deadline;
  std::optional<std::string> code;
  while (std::chrono::steady_clock::now() < deadline &&
         SIGNIN_ATTEMPT.load() == listener.attempt) {
    int connection;
    do {
      connection = accept4(listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
    } while (connection < 0 && errno == EINTR);
    if (connection < 0) {
      std::this_thread::sleep_for(seams.timings.poll);
      continue;
    }
    code = serve(connection, listener, seams.timings);
    close(connection);
    if (code) break;
  }
  // The port is free again before the main window is told, so later requests are refused.
  close(listener.socket);
  if (code) seams.hand_back(listener.base + "/api/auth/desktop?code=" + *code);
}

void start_browser_signin(const std::optional<std::string>& current_server,
                          const SigninSeams& seams) {
  if (!current_server) return;
  std::string base = *current_server;
  while (base.ends_with('/')) base.pop_back();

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
  SigninListener listener{random_key(), base, SIGNIN_ATTEMPT.fetch_add(1) + 1, fd};

  seams.open_in_browser(base + "/api/auth/google?port=" + std::to_string(port) +
                        "&state=" + listener.state);
  try {
    std::thread(run_signin_listener, std::move(listener), seams).detach();
  } catch (const std::system_error& e) {
    close(fd);
    log_line("sign-in", std::string("can't start the listener: ") + e.what());
  }
}

}  // namespace norv
