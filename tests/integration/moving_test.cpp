// Moving against a real HTTP server on 127.0.0.1 (the fake service plays both this
// computer's server and the cloud), with desktop.json and move.json in a temporary folder.
#include "moving/moving.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/atomic_file.h"
#include "config/config.h"
#include "fake_service.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using testing::FakeService;

const std::string kExport = "{\"format\": \"norv-move\",  \"threads\": [1, 2]}\n";

class Moving : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/norv-moving-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    move_file = root / "com.quorimtal.norv" / "move.json";
    setup.cloud_url = service.url();
    setup.move_file_path = [this] { return std::optional<fs::path>(move_file); };
    setup.webview_cookie_header = [this](const std::string& address) -> Result<std::string> {
      cookie_asks.push_back(address);
      if (window_closed) return error("The window closed");
      return std::string("norv_local=k; other=2");
    };
    setup.dispatch_page_event = [this](const std::string& name, const Json& detail) {
      events.push_back({name, detail});
    };
    setup.start_this_computer = [this](const std::string& place) -> Status {
      switches.push_back(place);
      if (switch_fails) return error("Nothing answered at " + place + ". Check the address and that the server is running.");
      return {};
    };
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
  }

  void route(const std::string& path, int status, const std::string& body,
             const std::string& type = "application/json") {
    service.route({{"path", path}, {"status", status}, {"body", body}, {"content_type", type}});
  }
  Json last_request() { return service.requests().back(); }
  std::string local() { return service.url(); }

  fs::path root;
  fs::path move_file;
  FakeService service;
  MovingSetup setup;
  std::vector<std::string> cookie_asks;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> switches;
  bool window_closed = false;
  bool switch_fails = false;
};

TEST_F(Moving, MoveKeepsTheExportByteForByteAndSwitchesToTheCloud) {
  route("/api/move/export", 200, kExport);
  move_to_cloud(setup, local(), "team");

  EXPECT_TRUE(events.empty());
  EXPECT_EQ(read_whole_file(move_file), kExport);
  EXPECT_EQ(fs::status(move_file).permissions() & fs::perms::all, fs::perms(0600));
  Config saved = load_config();
  EXPECT_EQ(saved.moving, "team");
  EXPECT_EQ(saved.open_workspace, "team");
  EXPECT_EQ(switches, (std::vector<std::string>{service.url()}));
  EXPECT_EQ(cookie_asks, (std::vector<std::string>{local()}));
  Json request = last_request();
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["path"], "/api/move/export");
  EXPECT_EQ(request["headers"]["cookie"], "norv_local=k; other=2");
  EXPECT_FALSE(request["headers"].contains("origin"));
}

TEST_F(Moving, MoveFailuresReachThePageAsMoveErrors) {
  struct Case {
    const char* name;
    int status;  // 0: nothing is routed (404 "no route")
    std::string body;
    bool window_closed;
    bool switch_fails;
    std::string want;
    bool kept;    // move.json written
    bool moving;  // the settings name the move
  };
  const Case cases[] = {
      {"refused with an error", 409, R"({"error":"Finish the running call first."})", false, false,
       "Finish the running call first.", false, false},
      {"a server error page", 500, "<html>oops</html>", false, false, "Norv answered 500 Internal Server Error", false, false},
      {"the window closed", 200, kExport, true, false, "The window closed", false, false},
      {"the cloud is unreachable", 200, kExport, false, true,
       "Nothing answered at " + service.url() + ". Check the address and that the server is running.", true, true},
  };
  for (const Case& c : cases) {
    events.clear();
    fs::remove(move_file);
    ASSERT_TRUE(save_config(Config{}).ok());
    window_closed = c.window_closed;
    switch_fails = c.switch_fails;
    route("/api/move/export", c.status, c.body, c.status == 500 ? "text/html" : "application/json");
    move_to_cloud(setup, local(), "team");
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].first, "norv-desktop-move-error") << c.name;
    EXPECT_EQ(events[0].second, Json(c.want)) << c.name;
    EXPECT_EQ(fs::exists(move_file), c.kept) << c.name;
    EXPECT_EQ(load_config().moving.has_value(), c.moving) << c.name;
  }
}

TEST_F(Moving, MoveFromAServerThatIsGone) {
  std::string gone = service.url();
  service.stop();
  move_to_cloud(setup, gone, "team");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second,
            Json("Couldn't reach Norv on this computer. Open This Mac's tab again and try once more."));
}

TEST_F(Moving, BringInPostsTheExportAndFinishes) {
  ASSERT_TRUE(write_file_atomically(move_file, kExport, 0600).ok());
  Config pending;
  pending.moving = "team";
  pending.open_workspace = "team";
  ASSERT_TRUE(save_config(pending).ok());
  route("/api/move/import", 200, R"({"imported": {"threads": 2}, "paused": true})");

  bring_in(setup);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "norv-desktop-moved");
  EXPECT_EQ(events[0].second, (Json{{"move", {{"imported", {{"threads", 2}}}, {"paused", true}}}}));
  EXPECT_FALSE(fs::exists(move_file));
  Config after = load_config();
  EXPECT_FALSE(after.moving.has_value());
  EXPECT_EQ(after.open_workspace, "team");  // left alone
  Json request = last_request();
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], "/api/move/import?pause=1");
  EXPECT_EQ(request["headers"]["cookie"], "norv_local=k; other=2");
  EXPECT_EQ(request["headers"]["content-type"], "application/json");
  EXPECT_EQ(request["body"], kExport);
  EXPECT_EQ(cookie_asks, (std::vector<std::string>{service.url()}));
}

TEST_F(Moving, BringInFailuresKeepTheMovePending) {
  struct Case {
    const char* name;
    bool file;
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"the export is gone", false, 200, "{}", "What This Mac had ready is gone. Move again from This Mac's tab."},
      {"refused", true, 403, R"({"error":"You can't add to that workspace."})", "You can't add to that workspace."},
      {"an answer that isn't JSON", true, 200, "imported!", "Norv Cloud's answer isn't JSON."},
      {"a gateway error", true, 502, "", "Norv answered 502 Bad Gateway"},
  };
  for (const Case& c : cases) {
    events.clear();
    fs::remove(move_file);
    if (c.file) {
      ASSERT_TRUE(write_file_atomically(move_file, kExport, 0600).ok());
    }
    Config pending;
    pending.moving = "team";
    ASSERT_TRUE(save_config(pending).ok());
    route("/api/move/import", c.status, c.body, "application/json");
    bring_in(setup);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].first, "norv-desktop-moved") << c.name;
    EXPECT_EQ(events[0].second, (Json{{"error", c.want}})) << c.name;
    EXPECT_EQ(fs::exists(move_file), c.file) << c.name;
    EXPECT_EQ(load_config().moving, "team") << c.name;
  }
}

TEST_F(Moving, BringInWithTheCloudGone) {
  ASSERT_TRUE(write_file_atomically(move_file, kExport, 0600).ok());
  service.stop();
  bring_in(setup);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, (Json{{"error", "Couldn't reach Norv Cloud. Check you're online, then try again."}}));
  EXPECT_TRUE(fs::exists(move_file));
}

TEST_F(Moving, FinishForgetsTheMove) {
  ASSERT_TRUE(write_file_atomically(move_file, kExport, 0600).ok());
  Config pending;
  pending.moving = "team";
  pending.open_workspace = "other";
  ASSERT_TRUE(save_config(pending).ok());
  finish_moving(move_file);
  EXPECT_FALSE(fs::exists(move_file));
  EXPECT_FALSE(load_config().moving.has_value());
  EXPECT_EQ(load_config().open_workspace, "other");
  finish_moving(move_file);  // nothing pending: no error, nothing changes
  EXPECT_FALSE(load_config().moving.has_value());
}

}  // namespace
}  // namespace norv
