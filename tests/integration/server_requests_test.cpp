// Server requests against a real HTTP server on 127.0.0.1.
#include "server/server_requests.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_service.h"
#include "recording_hooks.h"

namespace norv {
namespace {

using testing::FakeService;
using testing::make_server;
using testing::ShellRecord;

// The server is made in each test because its URL and time limit differ from test to test.
class ServerRequests : public ::testing::Test {
 protected:
  FakeService service;
  std::shared_ptr<ShellRecord> record = std::make_shared<ShellRecord>();
};

TEST_F(ServerRequests, StatusesAndBodiesGiveJsonOrTheirSentence) {
  // One row per route: what the fake service answers and what server_get must return for it.
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* content_type;
    bool ok;
    const char* expected;  // the JSON text, or the error sentence
  };
  const Case cases[] = {
      {"/ok", 200, R"({"a":[1,2]})", "application/json", true, R"({"a":[1,2]})"},
      {"/text-type", 201, R"({"a":1})", "text/plain", true, R"({"a":1})"},
      {"/no-content", 204, "", "application/json", true, "null"},
      {"/html", 200, "<html><body>hi</body></html>", "text/html", true, "null"},
      {"/expired", 401, R"({"error":"Expired"})", "application/json", false,
       "Sign in to Norv first: open Norv from the tray and sign in"},
      {"/nope", 500, R"({"error":"Nope"})", "application/json", false, "Nope"},
      {"/five", 500, R"({"error":5})", "application/json", false, "Norv couldn't do that"},
      {"/html-error", 502, "<html>Bad gateway</html>", "text/html", false, "Norv couldn't do that"},
      {"/redirect", 302, "", "text/plain", false, "Norv couldn't do that"},
      {"/conflict", 409, R"({"error":"Already paired"})", "application/json", false,
       "Already paired"},
  };
  // Every route is registered before the server exists, so each request finds its answer.
  for (const Case& c : cases) {
    service.route({{"path", c.path},
                   {"status", c.status},
                   {"body", c.body},
                   {"content_type", c.content_type}});
  }
  auto server = make_server(service.url(), record);
  for (const Case& c : cases) {
    Result<Json> reply = server_get(*server, c.path);
    // A success status gives the body as JSON whatever the content type, or null when it is empty
    // or not JSON; 401 always asks to sign in, a string "error" field is passed through, and
    // anything else, including a redirect, gets the generic sentence.
    ASSERT_EQ(reply.ok(), c.ok) << c.path;
    if (c.ok) {
      // Compared as parsed JSON, so key order and spacing in `expected` don't matter.
      EXPECT_EQ(*reply, Json::parse(c.expected)) << c.path;
    } else {
      EXPECT_EQ(reply.error(), c.expected) << c.path;
    }
  }
}

TEST_F(ServerRequests, GetAndPostCarryCookieOriginAndJsonBody) {
  service.route({{"path", "/api/echo"}, {"status", 200}, {"body", "{}"}});
  auto server = make_server(service.url(), record);
  ASSERT_TRUE(server_get(*server, "/api/echo?x=1").ok());
  ASSERT_TRUE(server_post(*server, "/api/echo", Json{{"b", true}, {"a", "é"}}).ok());

  Json seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const Json& request : seen) {
    // The cookie header joins the hook's cookies in their order as name=value pairs separated by
    // "; ", and the origin is the server's URL.
    EXPECT_EQ(request["headers"]["cookie"], "norv_session=s3cret; theme=dark");
    EXPECT_EQ(request["headers"]["origin"], service.url());
    EXPECT_FALSE(request["headers"].contains("user-agent"));
  }
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], "/api/echo?x=1");
  EXPECT_EQ(seen[1]["method"], "POST");
  EXPECT_EQ(seen[1]["headers"]["content-type"], "application/json");
  // The body is written with its keys in sorted order ("a" before "b") and its non-ASCII text left
  // as UTF-8.
  EXPECT_EQ(seen[1]["body"], R"({"a":"é","b":true})");
}

TEST_F(ServerRequests, NoServerFailsBeforeAskingForCookies) {
  // With no server URL the request fails before the cookie hook is called.
  auto server = make_server(std::nullopt, record);
  Result<Json> reply = server_get(*server, "/api/state");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Norv isn't connected to a server yet");
  EXPECT_EQ(record->cookie_questions, 0);
}

TEST_F(ServerRequests, SignedOutOrWindowGoneSendsNothing) {
  service.route({{"path", "/api/state"}, {"status", 200}, {"body", "{}"}});
  auto server = make_server(service.url(), record);
  // None of these cookies is the session cookie of the default list, so the request counts as
  // signed out and is not sent.
  record->cookies = std::vector<WebCookie>{{"a", "1", "127.0.0.1"}, {"b", "2", "127.0.0.1"}};
  Result<Json> signed_out = server_post(*server, "/api/state", Json::object());
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error(), "Sign in to Norv first: open Norv from the tray and sign in");

  // With the window gone the cookie hook fails, and that also reads as signed out rather than as
  // an error of its own.
  record->window_gone = true;
  Result<Json> gone = server_get(*server, "/api/state");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Sign in to Norv first: open Norv from the tray and sign in");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServerRequests, RefusedPortCantReach) {
  int port = service.port();
  // Stopping frees the port, so the connection is refused; the error adds the reason after its
  // fixed prefix.
  service.stop();
  auto server = make_server("http://127.0.0.1:" + std::to_string(port), record);
  Result<Json> reply = server_get(*server, "/api/state");
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("Can't reach Norv: ")) << reply.error();
  EXPECT_GT(reply.error().size(), std::string("Can't reach Norv: ").size());
}

TEST_F(ServerRequests, ServerThatNeverAnswersHitsTheTimeLimit) {
  service.route({{"path", "/slow"}, {"hang", true}});
  // The 400 ms given to the client is the whole limit: the call takes at least about that long
  // (350 ms allows for timer slack) and well under 5 s.
  auto server = make_server(service.url(), record, std::chrono::milliseconds(400));
  auto started = std::chrono::steady_clock::now();
  Result<Json> reply = server_get(*server, "/slow");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("Can't reach Norv: ")) << reply.error();
  EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(ServerRequests, BodyCutShortByTheLimitReadsAsNull) {
  // The head arrives, the body never ends: the status decides, the body counts as null.
  service.route({{"path", "/half-ok"}, {"status", 200}, {"body", R"({"a":1})"}, {"partial", true}});
  service.route(
      {{"path", "/half-err"}, {"status", 500}, {"body", R"({"error":"x"})"}, {"partial", true}});
  auto server = make_server(service.url(), record, std::chrono::milliseconds(400));
  Result<Json> ok = server_get(*server, "/half-ok");
  ASSERT_TRUE(ok.ok()) << ok.error();
  // The 200 status makes it a success, and the unfinished body counts as null.
  EXPECT_TRUE(ok->is_null());
  Result<Json> failed = server_get(*server, "/half-err");
  ASSERT_FALSE(failed.ok());
  // The error text in the 500 body never fully arrives, so the generic sentence is used.
  EXPECT_EQ(failed.error(), "Norv couldn't do that");
}

TEST_F(ServerRequests, OneClientServesManyThreadsAtOnce) {
  service.route({{"path", "/n"}, {"status", 200}, {"body", R"({"n":1})"}});
  auto server = make_server(service.url(), record);
  // Eight threads of ten requests each share one server and its client; all 80 must succeed.
  std::vector<std::future<int>> results;
  for (int t = 0; t < 8; ++t) {
    results.push_back(std::async(std::launch::async, [&] {
      int good = 0;
      for (int i = 0; i < 10; ++i) good += server_get(*server, "/n").ok() ? 1 : 0;
      return good;
    }));
  }
  int total = 0;
  for (auto& r : results) {
    // Each thread gets at most 60 s to finish its ten requests.
    ASSERT_EQ(r.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    total += r.get();
  }
  EXPECT_EQ(total, 80);
}

TEST_F(ServerRequests, HeaderValueWithLineBreakIsNeverSent) {
  auto server = make_server(service.url(), record);
  // A line break inside a cookie value would start a new header line; the request is refused with
  // the reach-error prefix and nothing arrives at the service.
  record->cookies = std::vector<WebCookie>{{"norv_session", "x\r\nx-injected: 1", "127.0.0.1"}};
  Result<Json> reply = server_get(*server, "/api/state");
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("Can't reach Norv: ")) << reply.error();
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace norv
