// Choosing a server against a real HTTP server on 127.0.0.1, with desktop.json in a
// temporary configuration folder.
#include "server/probe_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/atomic_file.h"
#include "fake_service.h"
#include "recording_hooks.h"
#include "replace_config.h"
#include "temporary_settings.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::make_server;
using testing::ShellRecord;

// Each test gets its own settings folder, a fresh fake HTTP service and a server with no place
// chosen yet, whose shell hooks count restarts, shows and cookie questions in `record`.
class ProbeServer : public ::testing::Test {
 protected:
  // With `hang` the service accepts the request and never replies, which is how the time-limit
  // test is built.
  void health(int status, const std::string& body, bool hang = false) {
    service.route({{"path", "/health"}, {"status", status}, {"body", body}, {"hang", hang}});
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(service.port()); }

  testing::TemporarySettings settings;
  // Declared after `settings` so that it can be initialised from it, since members are built in
  // declaration order.
  std::filesystem::path folder = settings.config_home();
  FakeService service;
  std::shared_ptr<ShellRecord> record = std::make_shared<ShellRecord>();
  // Starts with no server (nullopt), so current_server stays empty until a probe succeeds.
  std::unique_ptr<Server> server = make_server(std::nullopt, record);
};

TEST_F(ProbeServer, AcceptsOkTrueWhateverTheStatus) {
  health(404, R"({"ok":true})");
  // The spaces, path and query around the address are dropped: the chosen and saved server is
  // exactly service.url().
  Result<Json> chosen = probe_server(*server, "  " + address() + "/app?x=1 ");
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(*chosen, (Json{{"server", service.url()}}));
  EXPECT_EQ(current_server(*server), service.url());
  Config saved = load_config();
  EXPECT_EQ(saved.server, service.url());
  EXPECT_TRUE(saved.servers.empty());
  EXPECT_EQ(record->restarts, 1);  // first choice: the place changes
  EXPECT_EQ(record->shows, 0);

  Json requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/health");
  // The health check carries neither the session cookie nor an origin, and no cookies are asked of
  // the window.
  EXPECT_FALSE(requests[0]["headers"].contains("cookie"));
  EXPECT_FALSE(requests[0]["headers"].contains("origin"));
  EXPECT_EQ(record->cookie_questions, 0);
}

TEST_F(ProbeServer, RefusesAnythingButJsonTrue) {
  // Only a JSON object whose "ok" is the boolean true counts: a string, a number, an empty object,
  // plain text and an array holding that object all get the same refusal.
  for (const char* body : {R"({"ok":"true"})", R"({"ok":1})", "{}", "ok", R"([{"ok":true}])"}) {
    health(200, body);
    Result<Json> chosen = probe_server(*server, address());
    ASSERT_FALSE(chosen.ok()) << body;
    EXPECT_EQ(chosen.error(), service.url() + " answered, but it isn't a Norv server") << body;
  }
  // A refused answer writes no configuration file at all.
  EXPECT_FALSE(std::filesystem::exists(folder / "com.quorimtal.norv" / "desktop.json"));
  EXPECT_EQ(current_server(*server), std::nullopt);
  EXPECT_EQ(record->restarts + record->shows, 0);
}

TEST_F(ProbeServer, NoAnswerWithinTheLimitOrNoServerAtAll) {
  const std::string nothing = "Nothing answered at " + service.url() +
                              ". Check the address and that the server is running.";
  health(200, R"({"ok":true})", /*hang=*/true);
  auto started = std::chrono::steady_clock::now();
  // The 400 ms passed here bounds the wait, and the 5 s check shows the probe does not fall back
  // to a longer limit.
  Result<Json> slow = probe_server(*server, address(), 400ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error(), nothing);

  std::string url = service.url();
  std::string where = address();
  // After stop the port refuses connections, and the refusal reads the same as the timeout.
  service.stop();
  Result<Json> refused = probe_server(*server, where);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), nothing);
  EXPECT_EQ(current_server(*server), std::nullopt);
}

TEST_F(ProbeServer, BadAddressesAskNothing) {
  Result<Json> ftp = probe_server(*server, "ftp://" + address());
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error(), "Use an http or https address");
  // 99999 is above the largest port, 65535, so the address is refused before any request is made.
  Result<Json> port = probe_server(*server, "example.com:99999");
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.error(), "That isn't a web address");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ProbeServer, KeepsTheHistoryAndOnlyShowsTheWindowForTheSamePlace) {
  health(200, R"({"ok":true})");
  Config before;
  before.server = "https://old.example";
  before.servers = {service.url(), "https://other.example"};
  before.told_tray = true;
  ASSERT_TRUE(testing::replace_config(before).ok());

  ASSERT_TRUE(probe_server(*server, address()).ok());
  Config after = load_config();
  EXPECT_EQ(after.server, service.url());
  // The chosen server leaves the history and the one it replaces goes to its end: history {url,
  // other} with server old becomes {other, old}.
  EXPECT_EQ(after.servers,
            (std::vector<std::string>{"https://other.example", "https://old.example"}));
  EXPECT_TRUE(after.told_tray);
  EXPECT_EQ(record->restarts, 1);

  // The same place again: nothing new is saved, the window is only shown.
  auto path = *config_path();
  // The text and write time are taken before the second probe so that both can be compared after
  // it.
  std::string text = *read_whole_file(path);
  auto written = std::filesystem::last_write_time(path);
  ASSERT_TRUE(probe_server(*server, service.url()).ok());
  EXPECT_EQ(*read_whole_file(path), text);
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
  EXPECT_EQ(record->restarts, 1);
  EXPECT_EQ(record->shows, 1);
}

TEST_F(ProbeServer, LeavingThisComputerKeepsItOutOfTheHistory) {
  health(200, R"({"ok":true})");
  Config before;
  // When the place being left is "this-computer", nothing is added to the history.
  before.server = "this-computer";
  ASSERT_TRUE(testing::replace_config(before).ok());
  ASSERT_TRUE(probe_server(*server, address()).ok());
  EXPECT_TRUE(load_config().servers.empty());
  EXPECT_EQ(record->restarts, 1);
}

TEST_F(ProbeServer, SaveFailureChangesNothingElse) {
  health(200, R"({"ok":true})");
  // The configuration folder is a file, so desktop.json cannot be written.
  ASSERT_TRUE(write_file_atomically(folder / "com.quorimtal.norv", "x", 0600).ok());
  Result<Json> chosen = probe_server(*server, address());
  ASSERT_FALSE(chosen.ok());
  EXPECT_NE(chosen.error().find("os error"), std::string::npos) << chosen.error();
  EXPECT_EQ(current_server(*server), std::nullopt);
  EXPECT_EQ(record->restarts + record->shows, 0);
}

TEST_F(ProbeServer, WindowFailureIsReportedAfterTheChoiceIsSaved) {
  health(200, R"({"ok":true})");
  ServerHooks hooks;
  hooks.restart_main_window = [] { return Status(error("The window could not be reopened")); };
  // Built without recording hooks, so only the failing restart hook is set.
  Server failing(*HttpClient::create(), std::nullopt, hooks);
  Result<Json> chosen = set_server_task(failing, address());
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error(), "The window could not be reopened");
  // The choice is already in memory and on disk when the window fails, so the save comes before
  // the restart.
  EXPECT_EQ(current_server(failing), service.url());
  EXPECT_EQ(load_config().server, service.url());
}

}  // namespace
}  // namespace norv
