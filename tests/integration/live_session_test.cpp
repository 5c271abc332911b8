// The live session against a real HTTP and WebSocket server (python3 aiohttp) on 127.0.0.1.
#include "server/live_session.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_service.h"
#include "recording_hooks.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::make_server;
using testing::ShellRecord;

// A 100 ms ping interval lets the first test's scripted wait for two pings, and its check that at
// least two pings were logged, finish quickly.
SessionOptions fast_pings() {
  SessionOptions options;
  options.ping_interval = 100ms;
  return options;
}

// Members are set up in declaration order, so the service is already listening when `make_server`
// reads its URL. The server and the fake service's shell hooks share one `ShellRecord` through a
// shared_ptr.
class LiveSession : public ::testing::Test {
 protected:
  FakeService service;
  std::shared_ptr<ShellRecord> record = std::make_shared<ShellRecord>();
  std::unique_ptr<Server> server = make_server(service.url(), record);

  // Fixes the answer to the session's first HTTP request, the state load, before any session
  // starts.
  void state_reply(int status, const std::string& body) {
    service.route({{"path", "/api/state"}, {"status", status}, {"body", body}});
  }

  // Runs `work` on another thread; if it outlives the limit the service is stopped, which
  // ends any session, and the test fails.
  template <class F>
  auto bounded(F work, std::chrono::seconds limit = 20s) {
    // `std::launch::async` forces a new thread, so `wait_for` measures real running time rather
    // than deferring the call to `get()`.
    auto running = std::async(std::launch::async, work);
    if (running.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the session did not end in time";
      service.stop();
    }
    // `get()` still blocks after a timeout until `work` returns, because the stopped service ends
    // the session. It also rethrows anything `work` threw.
    return running.get();
  }
};

TEST_F(LiveSession, LoadsStateThenFollowsTheEventStream) {
  // In this state one bot has no name and one has no id. The maps checked below key them as "b2"
  // to "A bot" and "" to "no id". The unknown "extra" key changes nothing.
  state_reply(200, R"({"bots":[{"id":"b1","name":"Scout"},{"id":"b2"},{"name":"no id"}],
                      "threads":[{"id":"t1","status":"needs_you"},{"id":"t2","status":"done"}],
                      "extra":true})");
  const char* notify = R"({"type":"notify","tag":"n1","title":"Heads up","body":"Hi"})";
  // Of these frames, only the first notify, the two approvals and the two thread updates are
  // expected to leave a trace. The plain "hello", the binary frame, the numeric type and the
  // unknown type add nothing to the records checked below.
  service.websocket(
      {{"script",
        Json::array({
            {{"wait_pings", 2}},
            {{"send", notify}},
            {{"send", notify}},  // the same tag at once: shown only once
            {{"send", "hello"}},
            {{"send_binary", R"({"type":"notify","tag":"bin"})"}},
            {{"send",
              R"({"type":"approval.requested","approval":{"botId":"b1","threadId":"t1"}})"}},
            {{"send",
              R"({"type":"approval.requested","approval":{"botId":"zz","threadId":"t7","summary":"Delete?"}})"}},
            {{"send", R"({"type":"thread.upserted","thread":{"id":"t9","status":"needs_you"}})"}},
            {{"send", R"({"type":"thread.upserted","thread":{"id":"t1","status":"done"}})"}},
            {{"send", R"({"type":7})"}},
            {{"send", R"({"type":"unknown","tag":"x"})"}},
            {{"close", true}},
        })}});

  // The session ends when the script closes the socket, and the test expects the reason "closed".
  std::string reason = bounded([&] { return server_session(*server, fast_pings()); });
  EXPECT_EQ(reason, "closed");
  // Unlike `server_connection_turn` in the tests below, a bare `server_session` is expected to
  // leave `connected` set after an orderly close.
  EXPECT_TRUE(server->connected.get());

  using Notes = std::vector<std::pair<std::string, std::string>>;
  // The known bot b1 gives "Scout is asking first" with a fixed body. The unknown bot zz falls
  // back to "A bot" and shows the approval's summary "Delete?".
  EXPECT_EQ(record->notifications, (Notes{{"Heads up", "Hi"},
                                          {"Scout is asking first", "Open Norv to answer."},
                                          {"A bot is asking first", "Delete?"}}));
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(server->bots.get(), (Map{{"", "no id"}, {"b1", "Scout"}, {"b2", "A bot"}}));
  // t1 starts as needs_you and is overwritten by the later upsert. t9 is added and t2 is kept from
  // the state.
  EXPECT_EQ(server->threads.get(), (Map{{"t1", "done"}, {"t2", "done"}, {"t9", "needs_you"}}));
  EXPECT_EQ(record->tray_refreshes, 3);  // after the state, then once per thread update

  Json log = service.websocket_log();
  // The handshake carries a fixed query, the same cookie header as the state request, and an
  // Origin equal to the service URL. Every ping it sent had an empty payload.
  EXPECT_EQ(log["query"], "client=desktop&system=linux");
  EXPECT_EQ(log["headers"]["cookie"], "norv_session=s3cret; theme=dark");
  EXPECT_EQ(log["headers"]["origin"], service.url());
  ASSERT_GE(log["pings"].size(), 2u);
  for (const Json& ping : log["pings"]) EXPECT_EQ(ping["payload"], "");

  Json requests = service.requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/api/state");
  EXPECT_EQ(requests[0]["headers"]["cookie"], "norv_session=s3cret; theme=dark");
  EXPECT_EQ(requests[0]["headers"]["origin"], service.url());
}

TEST_F(LiveSession, ClosingServerIsLoggedAndResetsTheBackOff) {
  state_reply(200, "{}");
  service.websocket({{"script", Json::array({{{"close", true}}})}});
  // Starting above 1 makes the reset visible. The returned wait is the delay in force before the
  // turn, and a turn that ended in an orderly close sets `delay` back to 1.
  int delay = 8;
  ::testing::internal::CaptureStderr();
  int wait = bounded([&] { return server_connection_turn(*server, delay, fast_pings()); });
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, "[norv] socket: closed\n");
  EXPECT_EQ(wait, 8);  // the delay in force, then back to 1
  EXPECT_EQ(delay, 1);
  EXPECT_FALSE(server->connected.get());
}

// A stream cut inside a frame's header is a lost connection, logged as such (not as an
// orderly close), and the next session follows the back-off.
TEST_F(LiveSession, StreamCutInsideAFrameHeaderIsLoggedAsLost) {
  state_reply(200, "{}");
  service.websocket({{"script", Json::array({{{"send", "{}"}}, {{"send_raw", "81"}}})}});
  int delay = 8;
  ::testing::internal::CaptureStderr();
  int wait = bounded([&] { return server_connection_turn(*server, delay, fast_pings()); });
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, "[norv] socket: the connection was lost in the middle of a message\n");
  EXPECT_EQ(wait, 8);
  EXPECT_EQ(delay, 1);
  EXPECT_FALSE(server->connected.get());
}

TEST_F(LiveSession, SignedOutUserIsLoggedAndNothingIsAsked) {
  // Only a theme cookie is present, without the `norv_session` cookie seen in the first test. The
  // turn is then expected to log once and send no request.
  record->cookies = std::vector<WebCookie>{{"theme", "dark", "127.0.0.1"}};
  int delay = 1;
  ::testing::internal::CaptureStderr();
  int wait = bounded([&] { return server_connection_turn(*server, delay); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[norv] socket: not signed in yet\n");
  EXPECT_EQ(wait, 1);
  // A turn that could not start doubles `delay` and returns the value it had before, here 1
  // becomes 2, as 4 becomes 8 in the next test.
  EXPECT_EQ(delay, 2);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(LiveSession, NoServerEndsAtOnceWithoutALogLine) {
  // With no URL at all, the turn is expected to log nothing, never ask for cookies, and still
  // double the back-off.
  server->url.set(std::nullopt);
  int delay = 4;
  ::testing::internal::CaptureStderr();
  int wait = bounded([&] { return server_connection_turn(*server, delay); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(wait, 4);
  EXPECT_EQ(delay, 8);
  EXPECT_EQ(record->cookie_questions, 0);
}

TEST_F(LiveSession, RefusedStateRequestKeepsTheMapsAndOpensNoSocket) {
  // A 401 on the state load ends the session with the sign-in sentence before any socket is
  // opened. The earlier maps are kept and the tray is not refreshed.
  state_reply(401, R"({"error":"Expired"})");
  server->threads.set({{"t1", "needs_you"}});
  server->bots.set({{"b1", "Scout"}});
  std::string reason = bounded([&] { return server_session(*server); });
  EXPECT_EQ(reason, "Sign in to Norv first: open Norv from the tray and sign in");
  EXPECT_EQ(service.websocket_log()["sessions"], 0);
  EXPECT_EQ(server->threads.get().size(), 1u);
  EXPECT_EQ(server->bots.get().size(), 1u);
  EXPECT_EQ(record->tray_refreshes, 0);
}

TEST_F(LiveSession, StateWithoutListsStillOpensTheStream) {
  // Lists of the wrong shape, an object for bots and null for threads, still count as a loaded
  // state. The old bots entry is cleared, and the event stream opens once.
  state_reply(200, R"({"bots":{"b1":"Scout"},"threads":null})");
  server->bots.set({{"old", "Gone"}});
  service.websocket({{"script", Json::array({{{"close", true}}})}});
  std::string reason = bounded([&] { return server_session(*server); });
  EXPECT_EQ(reason, "closed");
  EXPECT_TRUE(server->bots.get().empty());
  EXPECT_EQ(service.websocket_log()["sessions"], 1);
}

TEST_F(LiveSession, RefusedHandshakeEndsWithTheClientsDescription) {
  state_reply(200, "{}");
  // A refused handshake ends the session with a reason that contains the HTTP status the WebSocket
  // client reports.
  service.websocket({{"reject", 403}});
  std::string reason = bounded([&] { return server_session(*server); });
  EXPECT_NE(reason.find("HTTP 403"), std::string::npos) << reason;
  EXPECT_FALSE(server->connected.get());
}

TEST_F(LiveSession, SwitchingServersLeavesTheOpenSessionRunning) {
  state_reply(200, "{}");
  service.websocket(
      {{"script",
        Json::array({
            {{"sleep", 0.6}},
            {{"send", R"({"type":"thread.upserted","thread":{"id":"t5","status":"needs_you"}})"}},
            {{"close", true}},
        })}});
  // The session runs on its own thread so the test can change the URL while the socket is open.
  // The scripted 0.6 s sleep gives it time to do so before the update arrives.
  auto session = std::async(std::launch::async, [&] { return server_session(*server); });
  ASSERT_TRUE(record->wait_for([&](ShellRecord&) { return server->connected.get(); }, 10s));
  server->url.set("http://127.0.0.1:1");
  ASSERT_EQ(session.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(session.get(), "closed");
  // The update sent after the switch is still applied, so an open session keeps reading from the
  // server it connected to.
  EXPECT_EQ(server->threads.get().at("t5"), "needs_you");
}

}  // namespace
}  // namespace norv
