#include "signin/browser_signin.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "support/child_process.h"
#include "support/killed_at_scope_end.h"
#include "support/private_temp_dir.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

// What the hooks saw, shared with listener threads that may outlive a test.
struct Sink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> browser;
  std::vector<std::string> hand_backs;
  std::vector<std::string> hand_back_bases;
  std::optional<std::string> server;  // what the listeners see as the current server

  void set_server(std::optional<std::string> to) {
    std::lock_guard lock(mutex);
    server = std::move(to);
  }

  std::optional<std::string> wait_hand_back(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, limit, [&] { return !hand_backs.empty(); })) return std::nullopt;
    return hand_backs.front();
  }
  size_t hand_back_count() {
    std::lock_guard lock(mutex);
    return hand_backs.size();
  }
};

// One state for the whole run, as in the client: listeners of earlier tests may still run.
Signin& signin() {
  static Signin state;
  return state;
}

struct Attempt {
  uint16_t port = 0;
  std::string state;
};

SigninHooks hooks_for(const std::shared_ptr<Sink>& sink,
                      SigninTimings timings = {60'000ms, 1'000ms}) {
  SigninHooks hooks;
  hooks.open_in_browser = [sink](const std::string& address) {
    std::lock_guard lock(sink->mutex);
    sink->browser.push_back(address);
  };
  hooks.current_server = [sink] {
    std::lock_guard lock(sink->mutex);
    return sink->server;
  };
  hooks.hand_back = [sink](const std::string& base, const std::string& link) {
    std::lock_guard lock(sink->mutex);
    sink->hand_back_bases.push_back(base);
    sink->hand_backs.push_back(link);
    sink->changed.notify_all();
  };
  hooks.timings = timings;
  return hooks;
}

// Starts a sign-in and reads the port and state back from the browser address.
Attempt start(const std::shared_ptr<Sink>& sink, const std::string& server,
              SigninTimings timings = {60'000ms, 1'000ms}) {
  sink->set_server(server);
  start_browser_signin(signin(), server, hooks_for(sink, timings));
  std::lock_guard lock(sink->mutex);
  EXPECT_FALSE(sink->browser.empty());
  if (sink->browser.empty()) return {};
  auto url = Url::parse(sink->browser.back());
  EXPECT_TRUE(url.ok());
  if (!url.ok()) return {};
  return {static_cast<uint16_t>(std::stoi(*form_value(*url->query(), "port"))),
          *form_value(*url->query(), "state")};
}

// A connection to `ip` (127.0.0.1 or ::1) at `port`; -1 when refused.
int connect_to(uint16_t port, const char* ip = "127.0.0.1") {
  sockaddr_storage address{};
  socklen_t size = 0;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address); inet_pton(AF_INET, ip, &v4->sin_addr)) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    inet_pton(AF_INET6, ip, &v6->sin6_addr);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof *v6;
  }
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string read_all(int fd) {
  std::string answer;
  char buffer[1024];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
    answer.append(buffer, static_cast<size_t>(n));
  return answer;
}

// Sends `request` (nothing when empty) and returns the whole answer.
std::string ask(uint16_t port, const std::string& request, const char* ip = "127.0.0.1") {
  int fd = connect_to(port, ip);
  if (fd < 0) return "refused";
  if (!request.empty()) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = read_all(fd);
  close(fd);
  return answer;
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

std::string answer_for(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

const std::string NOT_FOUND = answer_for("404 Not Found", "Not found");
const std::string SIGNED_IN = answer_for("200 OK", SIGNIN_SUCCESS_PAGE);

TEST(SigninPage, IsTheExactSuccessPage) {
  EXPECT_EQ(SIGNIN_SUCCESS_PAGE.size(), 462u);
  EXPECT_NE(SIGNIN_SUCCESS_PAGE.find("<title>Signed in to Norv</title>"), std::string::npos);
  EXPECT_NE(SIGNIN_SUCCESS_PAGE.find(
                "<h1>You're signed in</h1><p>Go back to the Norv app. You can close this tab.</p>"),
            std::string::npos);
}

TEST(SigninCode, Validity) {
  EXPECT_TRUE(is_valid_signin_code("aZ09-_"));
  EXPECT_TRUE(is_valid_signin_code(std::string(128, 'x')));
  EXPECT_FALSE(is_valid_signin_code(std::string(129, 'x')));
  EXPECT_FALSE(is_valid_signin_code(""));
  EXPECT_FALSE(is_valid_signin_code("a.b"));
  EXPECT_FALSE(is_valid_signin_code("a b"));
  EXPECT_FALSE(is_valid_signin_code("\xC3\xA9"));
}

TEST(SigninQuery, FirstFormDecodedValue) {
  auto url = Url::parse("http://127.0.0.1/signin?code=a%2Db+c&code=second&state=");
  ASSERT_TRUE(url.ok());
  std::optional<Url> some(*url);
  EXPECT_EQ(callback_query_param(some, "code"), "a-b c");
  EXPECT_EQ(callback_query_param(some, "state"), "");
  EXPECT_EQ(callback_query_param(some, "other"), std::nullopt);
  EXPECT_EQ(callback_query_param(std::nullopt, "code"), std::nullopt);
  EXPECT_EQ(callback_query_param(*Url::parse("http://127.0.0.1/signin"), "code"), std::nullopt);
}

TEST(SigninResponse, OneCompleteAnswer) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  write_http_response(pair[0], "404 Not Found", "Not found");
  close(pair[0]);
  EXPECT_EQ(read_all(pair[1]), NOT_FOUND);
  close(pair[1]);
}

TEST(BrowserSignin, NothingWithoutAServer) {
  auto sink = std::make_shared<Sink>();
  const uint64_t before = signin().attempt.load();
  start_browser_signin(signin(), std::nullopt, hooks_for(sink));
  EXPECT_TRUE(sink->browser.empty());
  EXPECT_EQ(signin().attempt.load(), before);
}

TEST(BrowserSignin, BrowserAddressHasOneSlashBeforeApi) {
  auto sink = std::make_shared<Sink>();
  const uint64_t before = signin().attempt.load();
  Attempt attempt = start(sink, "https://norv.example.org:8443///");
  EXPECT_EQ(signin().attempt.load(), before + 1);
  ASSERT_EQ(sink->browser.size(), 1u);
  EXPECT_EQ(sink->browser[0], "https://norv.example.org:8443/api/auth/google?port=" +
                                  std::to_string(attempt.port) + "&state=" + attempt.state);
  EXPECT_GT(attempt.port, 0);
  EXPECT_EQ(attempt.state.size(), 32u);
  EXPECT_EQ(attempt.state.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BrowserSignin, FaviconFirstThenSignin) {
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://norv.example.org/");
  EXPECT_EQ(ask(attempt.port, get("/favicon.ico")), NOT_FOUND);
  EXPECT_EQ(ask(attempt.port, get("/signin?code=abc_DEF-19&state=" + attempt.state)), SIGNED_IN);
  EXPECT_EQ(sink->wait_hand_back(5s), "https://norv.example.org/api/auth/desktop?code=abc_DEF-19");
  // The round has ended: the port is still held, and nothing after it is a success.
  EXPECT_EQ(ask(attempt.port, get("/signin?code=x&state=" + attempt.state)), NOT_FOUND);
  EXPECT_EQ(sink->hand_back_count(), 1u);
}

TEST(BrowserSignin, BadRequestsGetNotFoundAndTheListenerKeepsWaiting) {
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example");
  const std::string& s = attempt.state;
  const std::string bad[] = {
      get("/signin?code=" + std::string(129, 'a') + "&state=" + s),
      get("/signin?code=ab.cd&state=" + s),
      get("/signin?code=&state=" + s),
      get("/signin?code=a+b&state=" + s),  // "+" is a space
      get("/signin?state=" + s),
      get("/signin?code=abc&state=" + s + "0"),
      get("/signin?code=abc&state=" + s.substr(0, 31)),
      get("/signin?code=abc"),
      get("/signin/?code=abc&state=" + s),
      get("/Signin?code=abc&state=" + s),
      "POST /signin?code=abc&state=" + s + " HTTP/1.1\r\n\r\n",
      "get /signin?code=abc&state=" + s + " HTTP/1.1\r\n\r\n",
      "GET",
      "\xFF\xFE garbage\r\n\r\n",
      "GET x/signin?code=abc&state=" + s + " HTTP/1.1\r\n\r\n",  // not a path
      "GET 1/signin?code=abc&state=" + s + " HTTP/1.1\r\n\r\n",
  };
  for (const auto& request : bad) EXPECT_EQ(ask(attempt.port, request), NOT_FOUND) << request;
  EXPECT_EQ(sink->hand_back_count(), 0u);
  // The first code counts, and the state may come first.
  EXPECT_EQ(
      ask(attempt.port, get("/signin?state=" + s + "&code=" + std::string(128, 'Z') + "&code=x")),
      SIGNED_IN);
  EXPECT_EQ(sink->wait_hand_back(5s),
            "https://s.example/api/auth/desktop?code=" + std::string(128, 'Z'));
}

TEST(BrowserSignin, PercentEncodedCodeIsDecodedBeforeTheCheck) {
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example");
  EXPECT_EQ(ask(attempt.port, get("/signin?code=ab%2Dcd%5f&state=" + attempt.state)), SIGNED_IN);
  EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=ab-cd_");
}

// A browser's request can be far longer than one read (big cookies): the answer still
// arrives whole and the connection ends in an orderly close, not a reset.
TEST(BrowserSignin, ALongRequestIsAnsweredAndClosedInOrder) {
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example");
  for (const std::string& target :
       {std::string("/favicon.ico"), "/signin?code=long&state=" + attempt.state}) {
    std::string request = "GET " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: c=" + std::string(12'000, 'x') +
                          "\r\n\r\n" + std::string(100'000, 'b');
    int fd = connect_to(attempt.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[1024];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
      answer.append(buffer, static_cast<size_t>(n));
    const int last_error = n < 0 ? errno : 0;
    close(fd);
    EXPECT_EQ(last_error, 0) << target << ": " << std::strerror(last_error);
    EXPECT_EQ(answer, target == "/favicon.ico" ? NOT_FOUND : SIGNED_IN) << target;
  }
  EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=long");
}

TEST(BrowserSignin, ASilentClientIsAnsweredAfterTheReadTimeOut) {
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example", {60'000ms, 300ms});
  const auto begin = std::chrono::steady_clock::now();
  int silent = connect_to(attempt.port);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(read_all(silent), NOT_FOUND);  // our own read is bounded by 5 s
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 250ms);
  close(silent);
  EXPECT_EQ(ask(attempt.port, get("/signin?code=ok&state=" + attempt.state)), SIGNED_IN);
  EXPECT_TRUE(sink->wait_hand_back(5s).has_value());
}

// Idle connections (any local program or web page can open some) are served side by
// side, so the browser's return is answered while they still stand, not after their read
// time-outs.
TEST(BrowserSignin, IdleConnectionsDoNotDelayTheReturn) {
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example", {60'000ms, 20'000ms});
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connect_to(attempt.port));
  for (int fd : idle) ASSERT_GE(fd, 0);
  // Served one at a time this would wait 20 s, past our own 5 s read limit.
  EXPECT_EQ(ask(attempt.port, get("/signin?code=fast&state=" + attempt.state)), SIGNED_IN);
  EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=fast");
  for (int fd : idle) {
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "an idle connection was answered";
    close(fd);
  }
}

// The number served at once is bounded: with every slot held by an idle connection the
// next waits in the backlog until one is answered, and is then served.
TEST(BrowserSignin, ConnectionsBeyondTheCapWaitForASlot) {
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example", {60'000ms, 500ms});
  std::vector<int> idle;
  for (int i = 0; i < SIGNIN_MAX_CONNECTIONS; ++i) idle.push_back(connect_to(attempt.port));
  for (int fd : idle) ASSERT_GE(fd, 0);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(attempt.port, get("/signin?code=late&state=" + attempt.state)), SIGNED_IN);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 400ms);
  for (int fd : idle) EXPECT_EQ(read_all(fd), NOT_FOUND);
  EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=late");
  for (int fd : idle) close(fd);
}

// Two valid returns at once: the browser is told of a success only once, for the code
// that is handed back.
TEST(BrowserSignin, OnlyOneReturnIsASuccess) {
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example");
  const std::string requests[] = {get("/signin?code=one&state=" + attempt.state),
                                  get("/signin?code=two&state=" + attempt.state)};
  int first = connect_to(attempt.port);
  int second = connect_to(attempt.port);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  send(first, requests[0].data(), requests[0].size(), MSG_NOSIGNAL);
  send(second, requests[1].data(), requests[1].size(), MSG_NOSIGNAL);
  const std::string answers[] = {read_all(first), read_all(second)};
  close(first);
  close(second);
  std::optional<std::string> handed = sink->wait_hand_back(5s);
  ASSERT_TRUE(handed.has_value());
  const int winner = answers[0] == SIGNED_IN ? 0 : 1;
  EXPECT_EQ(answers[winner], SIGNED_IN);
  EXPECT_EQ(answers[1 - winner], NOT_FOUND);
  EXPECT_EQ(*handed, std::string("https://s.example/api/auth/desktop?code=") +
                         (winner == 0 ? "one" : "two"));
  EXPECT_EQ(sink->hand_back_count(), 1u);
}

// The older attempt's browser tab may still be open, and its port is in that browser's
// command line, which every account can read: freed, another account could take it and
// receive the code. So the older listener keeps its port, and its code is dropped.
TEST(BrowserSignin, ANewerAttemptLeavesTheOlderBoundAndDropsItsCode) {
  auto first_sink = std::make_shared<Sink>();
  auto second_sink = std::make_shared<Sink>();
  Attempt first = start(first_sink, "https://s.example");
  Attempt second = start(second_sink, "https://s.example");
  EXPECT_NE(first.port, second.port);
  EXPECT_NE(first.state, second.state);
  EXPECT_EQ(ask(first.port, get("/favicon.ico")), NOT_FOUND);
  EXPECT_EQ(ask(first.port, get("/signin?code=abc&state=" + second.state)), NOT_FOUND);
  // Its own valid return: answered as anything else and handed to no one; the port stays.
  EXPECT_EQ(ask(first.port, get("/signin?code=old&state=" + first.state)), NOT_FOUND);
  EXPECT_EQ(ask(first.port, get("/signin?code=old&state=" + first.state)), NOT_FOUND);
  EXPECT_EQ(first_sink->wait_hand_back(200ms), std::nullopt);
  EXPECT_EQ(ask(second.port, get("/signin?code=abc&state=" + first.state)), NOT_FOUND);
  EXPECT_EQ(ask(second.port, get("/signin?code=abc&state=" + second.state)), SIGNED_IN);
  EXPECT_EQ(second_sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=abc");
  EXPECT_EQ(first_sink->hand_back_count(), 0u);
  EXPECT_EQ(second_sink->hand_back_count(), 1u);
}

// Starts `body` in a forked child as nobody (exit status 255 when it cannot become nobody).
// The body makes only system calls: the child of a threaded program may not take a lock.
template <typename Body>
pid_t start_as_nobody(testing::KilledAtScopeEnd& children, Body body) {
  const pid_t child = children.add(fork());
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    _exit(body());
  }
  return child;
}

// The exit status of `child` (0 to 253); -1 when it did not end within 10 s or could not
// become nobody.
int exit_status_of(pid_t child) {
  if (child < 0) return -1;
  for (int i = 0; i < 1'000; ++i) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) >= 254) return -1;
      return WEXITSTATUS(status);
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

template <typename Body>
int as_nobody(Body body) {
  testing::KilledAtScopeEnd children;
  return exit_status_of(start_as_nobody(children, body));
}

// Binds `ip`:`port` as nobody (an IPv6 address only for IPv6): 0 when it could, else the
// errno of the failure. The address is reused as a server would, so only a listener, not a
// closed connection's TIME_WAIT, keeps it.
int bind_as_nobody(uint16_t port, const char* ip) {
  return as_nobody([port, ip] {
    sockaddr_storage address{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, ip, &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      size = sizeof *v4;
    } else if (inet_pton(AF_INET6, ip, &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      size = sizeof *v6;
    } else {
      return 253;
    }
    int fd = socket(address.ss_family, SOCK_STREAM, 0);
    if (fd < 0) return 253;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    return bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 ? 0 : errno;
  });
}

// Every address of this computer at which a browser's return to `port` could arrive, and
// the wildcards that would take it too: another account can bind none of them.
void expect_no_bind_as_nobody(uint16_t port, const std::string& name) {
  for (const char* ip : {"127.0.0.1", "0.0.0.0", "::1", "::"})
    EXPECT_EQ(bind_as_nobody(port, ip), EADDRINUSE)
        << name << ": nobody at " << ip << " (0: it bound the port)";
}

// Whatever ended an attempt's round, its port stays the client's, on both loopback
// addresses, while the browser tab may still hold a code: another account cannot bind it.
TEST(BrowserSignin, AnotherAccountCannotTakeThePortOnEitherAddress) {
  if (geteuid() != 0) GTEST_SKIP() << "running a process as nobody needs root";
  struct Case {
    const char* name;
    bool newer_attempt;                      // a newer sign-in starts before the return
    std::optional<std::string> server_then;  // the current server when the code comes
    bool handed;
  };
  const Case cases[] = {
      {"nothing came yet", false, "https://s.example", false},
      {"a code handed back", false, "https://s.example", true},
      {"a code dropped for a newer attempt", true, "https://s.example", false},
      {"a code dropped for another server", false, "https://other.example", false},
  };
  for (const Case& c : cases) {
    auto sink = std::make_shared<Sink>();
    Attempt attempt = start(sink, "https://s.example");
    if (c.newer_attempt) start(std::make_shared<Sink>(), "https://s.example");
    sink->set_server(c.server_then);
    if (c.handed || c.newer_attempt || c.server_then != "https://s.example") {
      EXPECT_EQ(ask(attempt.port, get("/signin?code=abc&state=" + attempt.state)),
                c.handed ? SIGNED_IN : NOT_FOUND)
          << c.name;
      EXPECT_EQ(sink->wait_hand_back(c.handed ? 5s : 100ms).has_value(), c.handed) << c.name;
    }
    expect_no_bind_as_nobody(attempt.port, c.name);
    EXPECT_EQ(ask(attempt.port, get("/favicon.ico")), NOT_FOUND) << c.name;
    EXPECT_EQ(ask(attempt.port, get("/favicon.ico"), "::1"), NOT_FOUND) << c.name;
  }
}

// Every account can read the state and the port from the browser's command line. A
// return that another account sends itself is never answered and signs nobody in; the
// user's own return still does.
TEST(BrowserSignin, AnotherAccountsForgedReturnIsNeverAnswered) {
  if (geteuid() != 0) GTEST_SKIP() << "running a process as nobody needs root";
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example");
  const std::string forged = get("/signin?code=ITS_CODE&state=" + attempt.state);
  // The child's exit status: 0 when the listener closed the connection without a byte.
  const int heard = as_nobody([port = attempt.port, &forged] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 253;
    send(fd, forged.data(), forged.size(), MSG_NOSIGNAL);
    char byte;
    const ssize_t n = recv(fd, &byte, 1, 0);
    if (n > 0) return 1;                     // answered
    if (n < 0 && errno == EAGAIN) return 2;  // left open
    return 0;
  });
  EXPECT_EQ(heard, 0) << "1: answered, 2: left open";
  EXPECT_EQ(sink->wait_hand_back(200ms), std::nullopt);
  EXPECT_EQ(ask(attempt.port, get("/signin?code=THE_USERS_CODE&state=" + attempt.state)),
            SIGNED_IN);
  EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=THE_USERS_CODE");
  EXPECT_EQ(sink->hand_back_count(), 1u);
}

// Another account's idle connections take no slot: each is closed at once, and the
// user's return is answered while they are all still open on the other side.
TEST(BrowserSignin, AnotherAccountsIdleConnectionsDoNotDelayTheReturn) {
  if (geteuid() != 0) GTEST_SKIP() << "running a process as nobody needs root";
  constexpr int IDLE = 120;
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example", {60'000ms, 5'000ms});
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  testing::KilledAtScopeEnd children;
  // The child's exit status: how many connections were answered or left open.
  const pid_t child = start_as_nobody(children, [&] {
    close(ready[0]);
    close(done[1]);
    int fds[IDLE];
    for (int& fd : fds) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(attempt.port);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 253;
    }
    (void)write(ready[1], "r", 1);
    char byte;
    (void)read(done[0], &byte, 1);  // until the test has had its answer
    int left = 0;
    for (int fd : fds) {
      const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && errno == EAGAIN)) ++left;
    }
    return left;
  });
  close(ready[1]);
  close(done[0]);
  pollfd connected{ready[0], POLLIN, 0};
  EXPECT_EQ(poll(&connected, 1, 5'000), 1) << "nobody's connections were not all made";
  // Answered while they all still stand (the child keeps them until `done` closes); served
  // behind them, 8 at a time, it would wait 120 / 8 x 5 s, far past our 5 s read limit.
  EXPECT_EQ(ask(attempt.port, get("/signin?code=fast&state=" + attempt.state)), SIGNED_IN);
  EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=fast");
  close(done[1]);
  EXPECT_EQ(exit_status_of(child), 0)
      << "connections answered or left open; -1: the child failed or hung, 253: it could not "
         "connect";
  close(ready[0]);
}

TEST(SigninServer, TheBaseIsCurrentWhenTheCurrentServerHasIt) {
  EXPECT_EQ(signin_base("https://s.example///"), "https://s.example");
  EXPECT_EQ(signin_base("https://s.example:8443/x/"), "https://s.example:8443/x");
  EXPECT_EQ(signin_base(""), "");
  struct Case {
    std::optional<std::string> current;
    bool is_current;
  };
  const Case cases[] = {
      {"https://s.example", true},
      {"https://s.example//", true},
      {"https://other.example", false},
      {"https://s.example/x", false},
      {"https://s.example:8443", false},
      {"http://s.example", false},
      {std::nullopt, false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_current_signin_server("https://s.example", c.current), c.is_current)
        << c.current.value_or("(none)");
}

// The code goes only to the server that is current when it comes back: one chosen since
// the sign-in started must not get it. Such a return is dropped.
TEST(BrowserSignin, AReturnWhileAnotherServerIsCurrentIsNotHandedBack) {
  struct Case {
    const char* name;
    std::optional<std::string> current;
    bool handed;
  };
  const Case cases[] = {
      {"another server", "https://other.example", false},
      {"no server", std::nullopt, false},
      {"another port", "https://s.example:8443", false},
      {"the same server with a slash", "https://s.example/", true},
  };
  for (const Case& c : cases) {
    auto sink = std::make_shared<Sink>();
    Attempt attempt = start(sink, "https://s.example//");
    sink->set_server(c.current);
    EXPECT_EQ(ask(attempt.port, get("/signin?code=abc&state=" + attempt.state)),
              c.handed ? SIGNED_IN : NOT_FOUND)
        << c.name;
    if (c.handed) {
      EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=abc") << c.name;
      std::lock_guard lock(sink->mutex);
      EXPECT_EQ(sink->hand_back_bases, std::vector<std::string>{"https://s.example"}) << c.name;
    } else {
      EXPECT_EQ(sink->wait_hand_back(200ms), std::nullopt) << c.name;
    }
  }
}

// A round ends at its deadline: a return after it (a tab left open over a long sign-in) is
// answered "Not found" and signs nothing in, and the port stays the client's on both
// loopback addresses, so no other account can receive it either.
TEST(BrowserSignin, AfterTheDeadlineReturnsGetNotFoundAndThePortStaysHeld) {
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example", {300ms, 1'000ms});
  std::this_thread::sleep_for(400ms);  // past the deadline
  for (const char* ip : {"127.0.0.1", "::1"}) {
    EXPECT_EQ(ask(attempt.port, get("/signin?code=late&state=" + attempt.state), ip), NOT_FOUND)
        << ip;
  }
  if (geteuid() == 0) expect_no_bind_as_nobody(attempt.port, "after the deadline");
  EXPECT_EQ(ask(attempt.port, get("/signin?code=late&state=" + attempt.state)), NOT_FOUND);
  EXPECT_EQ(sink->wait_hand_back(100ms), std::nullopt);
  if (geteuid() != 0) GTEST_SKIP() << "another account's bind needs root to run as nobody";
}

// A browser sent to `localhost` may try ::1 first: the same port there is the client's
// and takes the return.
TEST(BrowserSignin, AReturnToTheIpv6LoopbackIsServed) {
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example");
  EXPECT_EQ(ask(attempt.port, get("/favicon.ico"), "::1"), NOT_FOUND);
  EXPECT_EQ(ask(attempt.port, get("/signin?code=six&state=" + attempt.state), "::1"), SIGNED_IN);
  EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=six");
  EXPECT_EQ(ask(attempt.port, get("/signin?code=six&state=" + attempt.state)), NOT_FOUND);
}

// A connection reset while it waits to be accepted (every slot is taken by an idle one
// meanwhile) does not stop the listener: the return behind it is served.
TEST(BrowserSignin, AConnectionResetBeforeItIsAcceptedDoesNotStopTheListener) {
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example", {60'000ms, 1'000ms});
  std::vector<int> idle;
  for (int i = 0; i < SIGNIN_MAX_CONNECTIONS; ++i) idle.push_back(connect_to(attempt.port));
  for (int fd : idle) ASSERT_GE(fd, 0);
  // Behind the idle ones in the backlog: taken only once one of them is answered.
  int reset = connect_to(attempt.port);
  ASSERT_GE(reset, 0);
  const linger abort_on_close{1, 0};
  ASSERT_EQ(setsockopt(reset, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
  close(reset);
  EXPECT_EQ(ask(attempt.port, get("/signin?code=after&state=" + attempt.state)), SIGNED_IN);
  EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=after");
  for (int fd : idle) close(fd);
}

// The browser has its answer before the code is handed back (the main window then moves
// on): the hand-back finds the whole success page already waiting on the browser's side.
TEST(BrowserSignin, TheAnswerIsWrittenBeforeTheHandBack) {
  auto sink = std::make_shared<Sink>();
  auto browser = std::make_shared<std::atomic<int>>(-1);
  auto answered_first = std::make_shared<std::atomic<int>>(-1);  // -1: no hand-back yet
  SigninHooks hooks = hooks_for(sink);
  hooks.hand_back = [sink, browser, answered_first](const std::string&, const std::string& link) {
    // Waits (bounded) for the answer; had the hand-back come first, on the thread that
    // writes it, it would never come.
    std::string seen(SIGNED_IN.size(), '\0');
    const auto end = std::chrono::steady_clock::now() + 2s;
    ssize_t n = 0;
    while (std::chrono::steady_clock::now() < end &&
           (n = recv(browser->load(), seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT)) !=
               static_cast<ssize_t>(seen.size()))
      std::this_thread::sleep_for(10ms);
    answered_first->store(n == static_cast<ssize_t>(seen.size()) && seen == SIGNED_IN ? 1 : 0);
    std::lock_guard lock(sink->mutex);
    sink->hand_backs.push_back(link);
    sink->changed.notify_all();
  };
  sink->set_server("https://s.example");
  start_browser_signin(signin(), "https://s.example", hooks);
  auto url = Url::parse(sink->browser.back());
  ASSERT_TRUE(url.ok());
  const auto port = static_cast<uint16_t>(std::stoi(*form_value(*url->query(), "port")));
  const std::string request =
      get("/signin?code=first&state=" + *form_value(*url->query(), "state"));
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  browser->store(fd);
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Not read here: the answer stays on our side for the hand-back to find.
  EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=first");
  EXPECT_EQ(answered_first->load(), 1) << "0: the code was handed back before the answer";
  EXPECT_EQ(read_all(fd), SIGNED_IN);
  close(fd);
}

// A program of the user's that the client started makes a return; what it heard.
std::string return_from_child(const std::string& program, uint16_t port, const std::string& path) {
  const std::string script =
      "import socket\n"
      "s = socket.create_connection(('127.0.0.1', " +
      std::to_string(port) +
      "), timeout=5)\n"
      "s.sendall(b'GET " +
      path +
      " HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n')\n"
      "try:\n"
      "    heard = s.recv(65536)\n"
      "except ConnectionResetError:\n"
      "    heard = b''\n"
      "print((heard.decode(errors='replace') or 'nothing').split('\\r\\n')[0])\n";
  testing::ChildProcess child({program, "-c", script});
  return child.read_line(10s);
}

// A page in one of the client's own web views could send a return with the state from the
// browser's command line: a connection from the client's web engine (a child of the
// client running a WebKit engine program) is never taken for the user's. The system
// browser is, also one the client started.
TEST(BrowserSignin, TheClientsOwnWebEngineIsNeverTakenForTheUser) {
  testing::PrivateTempDir folder;
  const auto engine = folder.path() / "WebKitNetworkProcess";
  std::filesystem::copy_file("/usr/bin/python3", engine);
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example");
  const std::string path = "/signin?code=ENGINE&state=" + attempt.state;
  EXPECT_EQ(return_from_child(engine.string(), attempt.port, path), "nothing");
  EXPECT_EQ(sink->wait_hand_back(200ms), std::nullopt);
  EXPECT_EQ(return_from_child("/usr/bin/python3", attempt.port,
                              "/signin?code=BROWSER&state=" + attempt.state),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=BROWSER");
  EXPECT_EQ(sink->hand_back_count(), 1u);
}

// Another account floods the port with connections that it makes and drops at once, while
// it holds thousands of others: the user's return is answered while the flood stands (the
// flooders run until it is).
TEST(BrowserSignin, AnotherAccountsFloodDoesNotHoldUpTheReturn) {
  if (geteuid() != 0) GTEST_SKIP() << "running a process as nobody needs root";
  constexpr int FLOODERS = 2;
  constexpr int HELD = 4'000;
  auto sink = std::make_shared<Sink>();
  Attempt attempt = start(sink, "https://s.example");
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  testing::KilledAtScopeEnd children;
  std::vector<pid_t> flooders;
  // Each child's exit status: 0 when it kept connecting until told to stop.
  for (int i = 0; i < FLOODERS; ++i) {
    flooders.push_back(start_as_nobody(children, [&] {
      close(ready[0]);
      close(done[1]);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(attempt.port);
      for (long made = 0;; ++made) {
        if (made == 200) (void)write(ready[1], "r", 1);
        pollfd stop{done[0], POLLIN, 0};
        if (poll(&stop, 1, 0) != 0) return made > 200 ? 0 : 1;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
        close(fd);
      }
    }));
  }
  // And it holds many connections of its own, so every whole table of this computer's
  // sockets is long: only an exact look-up of each connection keeps up with the flood.
  flooders.push_back(start_as_nobody(children, [&] {
    close(ready[0]);
    close(done[1]);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 4096) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return 3;
    for (int i = 0; i < HELD; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
          accept(listener, nullptr, nullptr) < 0)
        return 3;
    }
    (void)write(ready[1], "r", 1);
    char byte;
    (void)read(done[0], &byte, 1);
    return 0;
  }));
  close(ready[1]);
  close(done[0]);
  for (size_t i = 0; i < flooders.size(); ++i) {
    pollfd flooding{ready[0], POLLIN, 0};
    char byte;
    ASSERT_EQ(poll(&flooding, 1, 10'000), 1) << "the flood did not start";
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
  }
  EXPECT_EQ(ask(attempt.port, get("/signin?code=through&state=" + attempt.state)), SIGNED_IN);
  EXPECT_EQ(sink->wait_hand_back(5s), "https://s.example/api/auth/desktop?code=through");
  close(done[1]);
  for (pid_t flooder : flooders)
    EXPECT_EQ(exit_status_of(flooder), 0)
        << "1: stopped early, 2: a connect failed, 3: could not hold its connections, -1: hung";
  close(ready[0]);
}

}  // namespace
}  // namespace norv
