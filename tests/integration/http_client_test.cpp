// The HTTP transport's bounds against real servers on 127.0.0.1: the body bound, redirects
// left alone, the whole-request time limit and the Accept header.
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <thread>

#include "base/loopback_names.h"
#include "fake_service.h"
#include "temporary_settings.h"
#include "updates/update_http.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;

// Answers every connection with the same raw bytes (head and body as given), then holds
// the connection open for `hold` before closing it. Empty bytes: answers nothing at all.
class RawServer {
 public:
  // With the address zeroed apart from loopback, bind picks a free port, which getsockname then
  // reads back. The serving thread starts only once listening works.
  RawServer(std::string reply, std::chrono::milliseconds hold = 0ms)
      : reply_(std::move(reply)), hold_(hold) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("raw server: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Setting stop_ ends serve within one 20 ms poll or one 10 ms hold sleep, so the join is
  // bounded.
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The count is atomic because the serving thread increments it while the test reads it.
  int connections() const { return connections_; }

 private:
  // Handles one connection at a time: it waits up to 2 s for request bytes, reads at most 4096 of
  // them once, sends the reply, holds the connection, then closes it.
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The short poll lets the loop check stop_ every 20 ms.
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      char buf[4096];
      pollfd in{fd, POLLIN, 0};
      if (::poll(&in, 1, 2000) > 0) (void)::recv(fd, buf, sizeof buf, 0);
      // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE in the test process.
      if (!reply_.empty()) (void)::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      for (auto until = std::chrono::steady_clock::now() + hold_;
           !stop_ && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
      }
      ::close(fd);
    }
  }

  std::string reply_;
  std::chrono::milliseconds hold_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Returns the client from the Result, or throws with the Result's error text.
std::shared_ptr<HttpClient> client_with(HttpClientOptions options) {
  auto client = HttpClient::create(std::move(options));
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

// Options with a body bound and a whole-request time limit, 10 s unless given.
HttpClientOptions bounded(std::size_t max_body_bytes, std::chrono::milliseconds limit = 10s) {
  HttpClientOptions options;
  options.max_body_bytes = max_body_bytes;
  options.time_limit = limit;
  return options;
}

TEST(HttpTransport, BodyPastTheBoundEndsTheTransferWithOneSentence) {
  constexpr std::size_t MIB = 1u << 20;
  FakeService server;
  // Exactly 1 MiB fits the bound, so the body is read whole.
  server.route("/exact", 200, std::string(MIB, 'a'));
  server.route("/big", 401, std::string(3 * MIB, 'b'));  // the length is declared up front
  // There is no Content-Length, so the body ends only when the connection closes, and the bound
  // has to trip while the body is being read.
  RawServer undeclared("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(2 * MIB, 'c'));
  auto client = client_with(bounded(MIB));

  Result<HttpResponse> exact = client->send({"GET", server.url() + "/exact", {}, {}});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_TRUE(exact->body_complete);
  EXPECT_EQ(exact->body.size(), MIB);

  for (const std::string& url : {server.url() + "/big", undeclared.url("/")}) {
    Result<HttpResponse> big = client->send({"GET", url, {}, {}});
    ASSERT_TRUE(big) << url << ": " << big.error();
    EXPECT_FALSE(big->body_complete) << url;
    // The same sentence comes back whether or not the length was declared. A bound of 1 << 20 is
    // named "1 MiB", while 1000 is named "1000 bytes".
    EXPECT_EQ(big->body_error, "The answer is larger than 1 MiB, so it was not read to the end.");
    EXPECT_LE(big->body.size(), MIB) << url;
    // The status from the head stands even though the body was cut.
    EXPECT_EQ(big->status, url == server.url() + "/big" ? 401 : 200);
  }
  EXPECT_EQ(body_too_large_text(1000),
            "The answer is larger than 1000 bytes, so it was not read to the end.");
}

TEST(HttpTransport, StreamedBodiesPassThroughUnderTheSameBound) {
  constexpr std::size_t MIB = 1u << 20;
  FakeService server;
  server.route("/exact", 200, std::string(MIB, 'a'));
  server.route("/big", 200, std::string(3 * MIB, 'b'));
  server.route("/up", 201, "{}");
  auto client = client_with(bounded(MIB));
  std::size_t received = 0;
  std::set<long> statuses;
  size_t stop_after = SIZE_MAX;
  // The sink gets the status and each piece, and returns whether to go on; it stops once received
  // reaches stop_after.
  HttpBodySink sink = [&](long status, std::string_view piece) {
    statuses.insert(status);
    received += piece.size();
    return received < stop_after;
  };

  Result<HttpResponse> exact =
      client->send_streaming({"GET", server.url() + "/exact", {}, {}}, sink);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_TRUE(exact->body_complete);
  // A streamed body goes to the sink, so the response's own body stays empty.
  EXPECT_TRUE(exact->body.empty());
  EXPECT_EQ(received, MIB);
  EXPECT_EQ(statuses, std::set<long>{200});

  received = 0;
  Result<HttpResponse> big = client->send_streaming({"GET", server.url() + "/big", {}, {}}, sink);
  ASSERT_TRUE(big) << big.error();
  EXPECT_FALSE(big->body_complete);
  EXPECT_EQ(big->body_error, body_too_large_text(MIB));
  EXPECT_LE(received, MIB);

  received = 0;
  // Once the first piece makes received at least 1, received < 1 is false, so the sink stops the
  // transfer.
  stop_after = 1;  // the sink gives up at its first piece
  Result<HttpResponse> stopped =
      client->send_streaming({"GET", server.url() + "/exact", {}, {}}, sink);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->body_complete);
  EXPECT_LT(received, MIB);

  // A request body read three bytes at a time arrives whole, with its length declared.
  const std::string text = "the export, piece by piece";
  // The source declares the total length and fills buffers from an offset. The 26-byte text
  // arrives in nine reads: eight of 3 bytes and a last one of 2.
  HttpBodySource source{
      text.size(), [&](std::uint64_t offset, char* into, std::size_t capacity) {
        // The smallest of capacity, 3 and the bytes left.
        std::size_t n = std::min<std::size_t>({capacity, 3, text.size() - offset});
        text.copy(into, n, offset);
        return std::optional<std::size_t>(n);
      }};
  Result<HttpResponse> up =
      client->send_streaming({"POST", server.url() + "/up", {}, {}}, sink, &source);
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(up->status, 201);
  Json sent = server.requests().back();
  EXPECT_EQ(sent["body"], text);
  EXPECT_EQ(sent["headers"]["content-length"], std::to_string(text.size()));

  // A source that cannot read ends the request.
  HttpBodySource broken{
      text.size(), [](std::uint64_t, char*, std::size_t) { return std::optional<std::size_t>(); }};
  // A source that returns an empty optional reports a read failure, and the whole send fails.
  EXPECT_FALSE(client->send_streaming({"POST", server.url() + "/up", {}, {}}, sink, &broken));
}

TEST(HttpTransport, UpdaterDownloadPastItsBoundFailsNamingTheAddress) {
  FakeService server;
  // 65537 bytes is one more than the 64 KiB limit. The error names the URL and gives the limit as
  // 65536 bytes; the same body passes under UPDATE_PACKAGE_MAX_BYTES.
  server.route("/package", 200, std::string(64 * 1024 + 1, 'p'));
  std::string url = server.url() + "/package";
  Result<std::string> fetched =
      fetch_into_memory(url, "application/octet-stream", FetchLimits{.max_bytes = 64 * 1024});
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "Couldn't download " + url +
                                 ": The answer is larger than 65536 bytes, so it was not read to "
                                 "the end.");
  EXPECT_TRUE(fetch_into_memory(url, "application/octet-stream",
                                FetchLimits{.max_bytes = UPDATE_PACKAGE_MAX_BYTES}));
}

TEST(HttpTransport, RedirectsAreNotFollowed) {
  FakeService target;
  target.route("/elsewhere", 200, "followed");
  RawServer redirecting("HTTP/1.1 302 Found\r\nLocation: " + target.url() + "/elsewhere" +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto client = client_with(bounded(HTTP_DEFAULT_MAX_BODY_BYTES));
  Result<HttpResponse> reply = client->send({"GET", redirecting.url("/"), {}, {}});
  ASSERT_TRUE(reply) << reply.error();
  // The 302 comes back as the answer itself, with its empty body.
  EXPECT_EQ(reply->status, 302);
  EXPECT_TRUE(reply->body.empty());

  // The updater reports the redirect's status instead of fetching its target.
  Result<std::string> fetched = fetch_into_memory(redirecting.url("/p"), "*/*", FetchLimits{});
  ASSERT_FALSE(fetched);
  // fetch_into_memory turns a redirect into an error that names the address and the status.
  EXPECT_EQ(fetched.error(), redirecting.url("/p") + " answered with status 302.");
  EXPECT_EQ(target.count("/elsewhere"), 0u);
}

TEST(HttpTransport, WholeRequestTimeLimit) {
  // The silent server holds each connection for 5 s, well past the client's 300 ms limit; the test
  // expects failure within 3 s.
  RawServer silent("", 5s);  // takes the request and never answers
  // The head declares 100 bytes but only the 4 bytes "half" follow, so the time limit falls while
  // the body is being read.
  RawServer slow_body("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf", 5s);
  auto client = client_with(bounded(HTTP_DEFAULT_MAX_BODY_BYTES, 300ms));

  auto started = std::chrono::steady_clock::now();
  Result<HttpResponse> none = client->send({"GET", silent.url("/"), {}, {}});
  EXPECT_FALSE(none);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // The head came in time, the body did not: the status stands, the body is marked cut.
  started = std::chrono::steady_clock::now();
  Result<HttpResponse> cut = client->send({"GET", slow_body.url("/"), {}, {}});
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->status, 200);
  EXPECT_FALSE(cut->body_complete);
  EXPECT_EQ(cut->body, "half");
  EXPECT_FALSE(cut->body_error.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(HttpTransport, AcceptHeaderFromTheOptionsUnlessTheRequestNamesOne) {
  FakeService server;
  server.route("/a", 200, "{}");
  HttpClientOptions json = bounded(HTTP_DEFAULT_MAX_BODY_BYTES);
  json.accept = "application/json";
  ASSERT_TRUE(client_with(bounded(HTTP_DEFAULT_MAX_BODY_BYTES))
                  ->send({"GET", server.url() + "/a", {}, {}}));
  ASSERT_TRUE(client_with(json)->send({"GET", server.url() + "/a", {}, {}}));
  ASSERT_TRUE(
      client_with(json)->send({"GET", server.url() + "/a", {{"Accept", "text/plain"}}, {}}));
  std::vector<std::string> accepts;
  for (const Json& request : server.requests())
    accepts.push_back(request["headers"].value("accept", ""));
  EXPECT_EQ(accepts, (std::vector<std::string>{"*/*", "application/json", "text/plain"}));
}

// Whether `name` resolves to 127.0.0.1, where the test's server listens.
bool getaddrinfo_is_127_0_0_1(const std::string& name) {
  addrinfo hints{};
  // Only IPv4 answers are asked for, so a name that also maps to ::1 is judged only by its IPv4
  // answers.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  bool is = false;
  // The name counts as loopback if any IPv4 answer is 127.0.0.1.
  for (addrinfo* at = found; at; at = at->ai_next)
    is = is ||
         reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  ::freeaddrinfo(found);
  return is;
}

// With a proxy in the environment, requests to this computer itself still go straight to
// it; others go to the proxy (here a local stand-in, so nothing leaves the machine).
TEST(HttpTransport, LoopbackNeverGoesThroughTheProxy) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  RawServer proxy(ok);
  RawServer target(ok);
  std::string proxy_url = proxy.url("");
  testing::ScopedEnv http_proxy("http_proxy", proxy_url.c_str());
  testing::ScopedEnv all_proxy("ALL_PROXY", proxy_url.c_str());
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  auto client = client_with(bounded(HTTP_DEFAULT_MAX_BODY_BYTES, 5s));

  std::string port = target.url("").substr(std::string("http://127.0.0.1:").size());
  std::vector<std::string> addresses = {
      target.url("/health"), "http://localhost:" + port + "/health",
      "http://0.0.0.0:" + port + "/health", "http://[::ffff:7f00:1]:" + port + "/health",
      "http://[::ffff:0:0]:" + port + "/health"};
  // A name the machine's /etc/hosts gives 127.0.0.1, where it has one.
  for (const std::string& name : hosts_file_loopback_names()) {
    if (getaddrinfo_is_127_0_0_1(name)) {
      addresses.push_back("http://" + name + ":" + port + "/health");
      break;
    }
  }
  for (const std::string& address : addresses) {
    auto reply = client->send({"GET", address, {}, {}});
    ASSERT_TRUE(reply) << address << ": " << reply.error();
  }
  // Each address should make exactly one connection to the target and none to the proxy.
  EXPECT_EQ(target.connections(), static_cast<int>(addresses.size()));
  EXPECT_EQ(proxy.connections(), 0);

  // The proxy itself is honoured for everyone else.
  auto proxied = client->send({"GET", "http://norv.invalid/health", {}, {}});
  ASSERT_TRUE(proxied) << proxied.error();
  EXPECT_EQ(proxy.connections(), 1);
}

}  // namespace
}  // namespace norv
