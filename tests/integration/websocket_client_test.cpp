// The WebSocket client against a real WebSocket server (python3 aiohttp) on 127.0.0.1.
#include "net/websocket_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "fake_service.h"
#include "test_certificates.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::TestCertificates;

// What one run gave: the messages in the order they arrived, and the status that URL parsing,
// `connect` or `run` ended with.
struct ClientRun {
  std::vector<WebSocketMessage> messages;
  Status end;
};

// Connects and runs to the end on another thread; a run that outlives `limit` is closed
// and fails the test.
ClientRun run_client(const std::string& url, WebSocketOptions options,
                     std::chrono::milliseconds ping_interval = 0ms,
                     std::chrono::milliseconds limit = 15s) {
  // The client lives on this thread, not in the worker, so `close()` below can reach it while the
  // worker is blocked in `connect` or `run`; `work.get()` returns before the client is destroyed,
  // so the worker's reference to it stays valid.
  WebSocketClient client;
  auto work = std::async(std::launch::async, [&] {
    ClientRun received;
    Result<WebSocketTarget> target = parse_websocket_url(url);
    if (!target) {
      received.end = error(target.error());
      return received;
    }
    // Connect failures get the "connect: " prefix, which HandshakeThatNeverAnswersIsBounded
    // matches word for word.
    if (Status opened = client.connect(*target, options); !opened) {
      received.end = error("connect: " + opened.error());
      return received;
    }
    // `run` blocks until the stream ends, and the callback runs on this same worker thread, so
    // `received.messages` needs no lock.
    received.end = client.run(ping_interval,
                              [&](const WebSocketMessage& m) { received.messages.push_back(m); });
    return received;
  });
  // On a timeout, `close()` from this thread ends the blocked `connect` or `run` (the Close… tests
  // below rely on this), and `work.get()` then waits for the worker to return.
  if (work.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the client did not finish in time";
    client.close();
  }
  return work.get();
}

// The server logs these headers under the same lower-case names, and
// SendsHeadersPingsAndReadsTextAndBinary checks them there.
WebSocketOptions with_headers() {
  WebSocketOptions options;
  options.headers = {{"cookie", "norv_session=abc; theme=dark"}, {"origin", "http://x.test:1"}};
  return options;
}

// The script runs in order: wait for three client pings, send a ping, wait for one pong, send a
// text frame and a binary frame, then close. With a 100 ms interval the pings arrive well before
// the script goes on.
TEST(WebSocketClient, SendsHeadersPingsAndReadsTextAndBinary) {
  FakeService service;
  service.websocket({{"script", Json::array({{{"wait_pings", 3}},
                                             {{"ping", "srv"}},
                                             {{"wait_pongs", 1}},
                                             {{"send", R"({"type":"notify"})"}},
                                             {{"send_binary", "raw"}},
                                             {{"close", true}}})}});
  auto started = std::chrono::steady_clock::now();
  ClientRun got =
      run_client(service.url("ws") + "/ws?client=desktop&system=linux", with_headers(), 100ms);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(got.end.ok()) << got.end.error();
  // Only data frames reach the callback; the server's ping and its close are not counted among the
  // two messages.
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_TRUE(got.messages[0].text);
  EXPECT_EQ(got.messages[0].data, R"({"type":"notify"})");
  EXPECT_FALSE(got.messages[1].text);
  EXPECT_EQ(got.messages[1].data, "raw");

  Json log = service.websocket_log();
  EXPECT_EQ(log["headers"]["cookie"], "norv_session=abc; theme=dark");
  EXPECT_EQ(log["headers"]["origin"], "http://x.test:1");
  // The client adds no user-agent of its own; only the given headers and those the handshake needs
  // are sent.
  EXPECT_FALSE(log["headers"].contains("user-agent"));
  // Host carries the port, since the URL names one.
  EXPECT_EQ(log["headers"]["host"], "127.0.0.1:" + std::to_string(service.port()));
  EXPECT_EQ(log["query"], "client=desktop&system=linux");
  ASSERT_GE(log["pings"].size(), 3u);
  // The client's own pings carry an empty payload.
  for (const Json& ping : log["pings"]) EXPECT_EQ(ping["payload"], "");
  // The server's ping is answered with its own payload, and never reaches the caller.
  EXPECT_EQ(log["pongs"], Json::array({"737276"}));
  // The first ping goes out at once, then one per interval: three pings take about 200 ms.
  double spread = log["pings"][2]["at"].get<double>() - log["pings"][0]["at"].get<double>();
  // The bound is below 0.2 s to allow for timer slack; pings sent all at once would give a spread
  // near zero.
  EXPECT_GT(spread, 0.15);
  // run_client allows 15 s, so this tighter bound is what catches a slow run.
  EXPECT_LT(took, 5s);
}

// run_client's default interval of 0 ms means no pings; the 0.3 s of silence must then not end the
// run, since the silence rule only applies with an interval.
TEST(WebSocketClient, NoPingsWithoutAnInterval) {
  FakeService service;
  service.websocket({{"script", Json::array({{{"sleep", 0.3}}, {{"close", true}}})}});
  ClientRun got = run_client(service.url("ws") + "/ws", {});
  EXPECT_TRUE(got.end.ok()) << got.end.error();
  EXPECT_TRUE(service.websocket_log()["pings"].empty());
}

// The server cuts the TCP connection without a close frame, and the run still ends with an ok
// status after the one message.
TEST(WebSocketClient, DroppedConnectionEndsLikeAClose) {
  FakeService service;
  service.websocket({{"script", Json::array({{{"send", "one"}}, {{"drop", true}}})}});
  ClientRun got = run_client(service.url("ws") + "/ws", {});
  EXPECT_TRUE(got.end.ok()) << got.end.error();
  ASSERT_EQ(got.messages.size(), 1u);
}

// A server that stops answering (no frame, no pong) is taken as gone after two ping
// intervals, so the session reconnects instead of holding a dead stream.
TEST(WebSocketClient, AServerThatFallsSilentIsDropped) {
  FakeService service;
  // After "mute" the server answers nothing, pongs included, and its 20 s sleep outlasts the
  // client's deadline.
  service.websocket(
      {{"script", Json::array({{{"send", "hello"}}, {{"mute", true}}, {{"sleep", 20}}})}});
  auto started = std::chrono::steady_clock::now();
  ClientRun got = run_client(service.url("ws") + "/ws", {}, 200ms);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got.end.ok());
  // With a 200 ms interval the deadline is two intervals, 400 ms, and the error text names that
  // number.
  EXPECT_EQ(got.end.error(), "the server sent nothing for 400 ms");
  EXPECT_EQ(got.messages.size(), 1u);
  // 350 ms rather than 400 ms leaves room for clock and scheduling slack.
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 5s);
}

// 1.2 s of silence from the script is three times the 400 ms deadline at a 200 ms interval, yet
// the run ends ok, because the server's pongs count as hearing from it.
TEST(WebSocketClient, PongsKeepAQuietStreamOpen) {
  FakeService service;
  service.websocket({{"script", Json::array({{{"sleep", 1.2}}, {{"close", true}}})}});
  ClientRun got = run_client(service.url("ws") + "/ws", {}, 200ms);
  EXPECT_TRUE(got.end.ok()) << got.end.error();
}

TEST(WebSocketClient, AConnectionLostInTheMiddleOfAMessageIsNoClose) {
  FakeService service;
  // The server starts a 1000-byte message and stops partway, so the end falls inside a frame's
  // payload.
  service.websocket({{"script", Json::array({{{"send", "one"}}, {{"send_partial", 1000}}})}});
  ClientRun got = run_client(service.url("ws") + "/ws", {});
  ASSERT_FALSE(got.end.ok());
  EXPECT_EQ(got.end.error(), "the connection was lost in the middle of a message");
  EXPECT_EQ(got.messages.size(), 1u);
}

// A cut inside a frame's header is a lost connection too, not an orderly end.
TEST(WebSocketClient, AConnectionLostInsideAFrameHeaderIsNoClose) {
  // Each cut is in hex; by the WebSocket framing, 0x81 starts a final text frame and 0x82 a final
  // binary one, and lengths 0x7e and 0x7f announce 16-bit and 64-bit extended lengths.
  const char* cuts[] = {
      "81",          // the first header byte only
      "817e",        // a 16-bit length announced, none of it sent
      "817e01",      // inside the 16-bit length
      "827f000000",  // inside the 64-bit length
  };
  for (const char* cut : cuts) {
    FakeService service;
    service.websocket({{"script", Json::array({{{"send", "one"}}, {{"send_raw", cut}}})}});
    ClientRun got = run_client(service.url("ws") + "/ws", {});
    ASSERT_FALSE(got.end.ok()) << cut;
    EXPECT_EQ(got.end.error(), "the connection was lost in the middle of a message") << cut;
    EXPECT_EQ(got.messages.size(), 1u) << cut;
  }
  // Whole frames and then the end of the connection: an orderly end.
  FakeService service;
  // A two-byte text frame "hi", then a whole control frame (0x89, a ping of length 0), then the
  // end; the ping is not delivered, so exactly one message arrives.
  service.websocket({{"script", Json::array({{{"send_raw", "810268698900"}}})}});
  ClientRun got = run_client(service.url("ws") + "/ws", {});
  EXPECT_TRUE(got.end.ok()) << got.end.error();
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0].data, "hi");
}

// The 5000-byte message is over the 4096-byte bound, so the run fails and "never read" is never
// delivered. Because the server waits for the client to close, the end comes from the client.
TEST(WebSocketClient, MessageOverTheBoundEndsTheStream) {
  FakeService service;
  service.websocket({{"script", Json::array({{{"send", "small"}},
                                             {{"send_big", 5000}},
                                             {{"send", "never read"}},
                                             {{"wait_client_close", true}}})}});
  WebSocketOptions options;
  options.max_message_bytes = 4096;
  ClientRun got = run_client(service.url("ws") + "/ws", options);
  ASSERT_FALSE(got.end.ok());
  // Only the word "limit" is checked, leaving the rest of the message free to change.
  EXPECT_NE(got.end.error().find("limit"), std::string::npos) << got.end.error();
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0].data, "small");
}

// A `close()` from another thread ends `run` with an ok status, and the server records a close
// from the client rather than a dropped connection.
TEST(WebSocketClient, CloseFromAnotherThreadEndsTheRun) {
  FakeService service;
  service.websocket({{"script", Json::array({{{"wait_client_close", true}}})}});
  WebSocketClient client;
  ASSERT_TRUE(client.connect(*parse_websocket_url(service.url("ws") + "/ws"), {}).ok());
  // A 50 ms interval keeps the server hearing pings during the 200 ms wait.
  auto run = std::async(std::launch::async, [&] { return client.run(50ms, [](const auto&) {}); });
  std::this_thread::sleep_for(200ms);
  client.close();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(run.get().ok());
  EXPECT_TRUE(service.websocket_log()["closed_by_client"].get<bool>());
}

// A port that accepts connections (the kernel completes them) but never answers.
struct SilentPort {
  // Member initializers run before the constructor body, so `fd` exists when `bind` runs. Port 0
  // lets the kernel pick a free port, and `getsockname` reads it back.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  SilentPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The kernel completes TCP connections up to the backlog without `accept`, so a client's
    // connect succeeds but its handshake gets no answer.
    listen(fd, 8);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentPort() { close(fd); }
};

// The 300 ms limit covers the WebSocket handshake after the TCP connect succeeds; run_client adds
// the "connect: " prefix.
TEST(WebSocketClient, HandshakeThatNeverAnswersIsBounded) {
  SilentPort silent;
  WebSocketOptions options;
  options.handshake_time_limit = 300ms;
  ClientRun got = run_client("ws://127.0.0.1:" + std::to_string(silent.port) + "/ws", options);
  ASSERT_FALSE(got.end.ok());
  EXPECT_EQ(got.end.error(), "connect: the connection timed out");
}

// `close()` while `connect` waits on the silent handshake makes `connect` itself fail, with its
// own message and no prefix.
TEST(WebSocketClient, CloseDuringConnectEndsIt) {
  SilentPort silent;
  WebSocketClient client;
  auto connecting = std::async(std::launch::async, [&] {
    return client.connect(*parse_websocket_url("ws://127.0.0.1:" + std::to_string(silent.port)),
                          {});
  });
  std::this_thread::sleep_for(200ms);
  client.close();
  ASSERT_EQ(connecting.wait_for(5s), std::future_status::ready);
  Status result = connecting.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "the connection was closed before it opened");
}

TEST(WebSocketClient, RefusedAndDeclinedConnectionsDescribeTheFailure) {
  FakeService service;
  // The server declines the upgrade with HTTP 401, and the client's error names that status.
  service.websocket({{"reject", 401}});
  ClientRun declined = run_client(service.url("ws") + "/ws", {});
  ASSERT_FALSE(declined.end.ok());
  EXPECT_NE(declined.end.error().find("HTTP 401"), std::string::npos) << declined.end.error();

  int port = service.port();
  service.stop();
  // The port was just freed by `stop()`, so nothing listens on it and the connect is refused.
  ClientRun refused = run_client("ws://127.0.0.1:" + std::to_string(port) + "/ws", {});
  ASSERT_FALSE(refused.end.ok());
  EXPECT_NE(refused.end.error().find("refused"), std::string::npos) << refused.end.error();
}

TEST(WebSocketClient, HeaderValueWithLineBreakIsRefused) {
  WebSocketOptions options;
  options.headers = {{"cookie", "a=1\r\nx: y"}};
  // The error must name the header "cookie", whatever happens on port 9, so the run cannot end by
  // a connection failure alone.
  ClientRun got = run_client("ws://127.0.0.1:9/ws", options);
  ASSERT_FALSE(got.end.ok());
  EXPECT_NE(got.end.error().find("cookie"), std::string::npos) << got.end.error();
}

class SecureWebSocket : public ::testing::Test {
 protected:
  TestCertificates certificates;
  // Members are built in declaration order, so the certificates exist before the service is
  // started with their paths. The script is given up front because control requests go over plain
  // HTTP.
  FakeService service{{"--cert", certificates.cert.string(), "--key", certificates.key.string(),
                       "--ws-config", R"({"script":[{"send":"over tls"},{"close":true}]})"}};
};

TEST_F(SecureWebSocket, TrustsTheGivenAuthority) {
  WebSocketOptions options;
  // Only the test authority is trusted here, in place of the built-in list.
  options.trusted_roots_pem = certificates.ca_pem;
  // The server sends one message and closes: the run ends at once.
  ClientRun got = run_client(service.url("wss") + "/ws", options, 0ms, 5s);
  EXPECT_TRUE(got.end.ok()) << got.end.error();
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0].data, "over tls");
}

TEST_F(SecureWebSocket, BuiltInListRefusesAnAuthorityOutsideIt) {
  // Without trusted roots the built-in list applies, and it does not hold the test authority, so
  // verification fails during connect.
  ClientRun got = run_client(service.url("wss") + "/ws", {});
  ASSERT_FALSE(got.end.ok());
  EXPECT_NE(got.end.error().find("certificate verify failed"), std::string::npos)
      << got.end.error();
}

TEST_F(SecureWebSocket, CertificateForAnotherHostIsRefused) {
  WebSocketOptions options;
  options.trusted_roots_pem = certificates.ca_pem;
  // The certificate names 127.0.0.1 only.
  ClientRun got = run_client("wss://localhost:" + std::to_string(service.port()) + "/ws", options);
  ASSERT_FALSE(got.end.ok());
  EXPECT_NE(got.end.error().find("certificate verify failed"), std::string::npos)
      << got.end.error();
}

}  // namespace
}  // namespace norv
