// Moving against a real HTTP server on 127.0.0.1 (the fake service plays both this
// computer's server and the cloud), with desktop.json and move.json in a temporary folder.
#include "moving/moving.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/atomic_file.h"
#include "config/config.h"
#include "fake_service.h"
#include "replace_config.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using testing::FakeService;

// Export body the fake server returns. Its double space after the comma would not survive a parse
// and re-dump, so comparing move.json to it shows the bytes were kept exactly as served.
const std::string EXPORT = "{\"format\": \"norv-move\",  \"threads\": [1, 2]}\n";

// A figure of this process's memory in /proc/self/status ("VmRSS", "VmHWM"), in bytes.
long long memory_figure(const std::string& key) {
  // Reads lines such as "VmHWM:    2048 kB". stoll skips the spaces and stops at " kB", so that
  // line gives 2048 * 1024 = 2097152 bytes.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return std::stoll(line.substr(key.size() + 1)) * 1024;
  }
  // The key was not found, or the file could not be read.
  return -1;
}

// Starts a new peak (VmHWM) at the present resident size, where the kernel allows it; the
// present figure to measure growth from.
long long restart_peak() {
  // On Linux, writing 5 to clear_refs resets the peak resident size to the present one. If the
  // kernel refuses, nothing changes.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Taking the larger of the two figures means an unreset peak becomes the baseline. Growth is
  // then never counted from below the old peak.
  return std::max(memory_figure("VmRSS"), memory_figure("VmHWM"));
}

// Each test gets a fresh temporary settings root. It also gets hooks that record every cookie
// request, page event and switch under the mutex, so tests can assert on them afterwards.
class Move : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/norv-moving-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    // The third argument, 1, overwrites any XDG_CONFIG_HOME already set, so settings from outside
    // the test are never touched.
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    // Only the path is set here; the folder exists only once something creates it.
    move_file = root / "com.quorimtal.norv" / "move.json";
    // The cloud and this computer are the same fake server. That is why switches and cookie_asks
    // are compared with service.url().
    hooks.cloud_url = service.url();
    hooks.move_file_path = [this] { return std::optional<fs::path>(move_file); };
    hooks.webview_cookie_header = [this](const std::string& address) -> Result<std::string> {
      std::lock_guard lock(mutex);
      cookie_asks.push_back(address);
      // window_closed makes the cookie hook fail, which a move must report as its error.
      if (window_closed) return error("The window closed");
      return std::string("norv_local=k; other=2");
    };
    hooks.dispatch_page_event = [this](const std::string& name, const Json& detail) {
      std::lock_guard lock(mutex);
      events.push_back({name, detail});
    };
    hooks.start_this_computer = [this](const std::string& place) -> Status {
      std::lock_guard lock(mutex);
      switches.push_back(place);
      // The message is shaped like a real connection failure, and the failure table expects it
      // word for word.
      if (switch_fails)
        return error("Nothing answered at " + place +
                     ". Check the address and that the server is running.");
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
  // Temporary files of move.json in its folder.
  size_t temporaries() {
    // Counts leftover move.json.tmp-* files. The error_code makes a missing folder count 0 instead
    // of throwing.
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(move_file.parent_path(), ec)) {
      // The bool from starts_with adds 1 or 0.
      n += entry.path().filename().string().starts_with("move.json.tmp-");
    }
    return n;
  }

  fs::path root;
  fs::path move_file;
  FakeService service;
  Moving moving;
  MovingHooks hooks;
  std::mutex mutex;  // moves run on threads of their own in some tests
  std::vector<std::string> cookie_asks;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> switches;
  // Both flags are read by the hooks and set per case in the table-driven tests.
  bool window_closed = false;
  bool switch_fails = false;
};

// The success path. It produces no page event, exactly one cookie request for the local address,
// exactly one switch to the cloud, and settings naming the workspace as both moving and open.
TEST_F(Move, MoveKeepsTheExportByteForByteAndSwitchesToTheCloud) {
  route("/api/move/export", 200, EXPORT);
  move_to_cloud(moving, hooks, local(), "team");

  EXPECT_TRUE(events.empty());
  EXPECT_EQ(read_whole_file(move_file), EXPORT);
  // Masking with perms::all compares only the nine rwx bits; 0600 means owner read and write only.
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
  // The export GET carries the page's cookie but no origin header.
  EXPECT_FALSE(request["headers"].contains("origin"));
}

TEST_F(Move, MoveFailuresReachThePageAsMoveErrors) {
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
  // Only the unreachable-cloud case keeps move.json and the moving setting. There the export
  // succeeded and the settings were saved before the switch failed.
  const Case cases[] = {
      {"refused with an error", 409, R"({"error":"Finish the running call first."})", false, false,
       "Finish the running call first.", false, false},
      {"a server error page", 500, "<html>oops</html>", false, false,
       "Norv answered 500 Internal Server Error", false, false},
      {"the window closed", 200, EXPORT, true, false, "The window closed", false, false},
      {"the cloud is unreachable", 200, EXPORT, false, true,
       "Nothing answered at " + service.url() +
           ". Check the address and that the server is running.",
       true, true},
  };
  for (const Case& c : cases) {
    // Each case starts with no events, no move.json and default settings, so one case's outcome
    // cannot leak into the next.
    events.clear();
    fs::remove(move_file);
    ASSERT_TRUE(testing::replace_config(Config{}).ok());
    window_closed = c.window_closed;
    switch_fails = c.switch_fails;
    // The 500 case is served as text/html. The expected message is then built from the status line
    // rather than from the body.
    route("/api/move/export", c.status, c.body, c.status == 500 ? "text/html" : "application/json");
    move_to_cloud(moving, hooks, local(), "team");
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].first, "norv-desktop-move-error") << c.name;
    EXPECT_EQ(events[0].second, Json(c.want)) << c.name;
    EXPECT_EQ(fs::exists(move_file), c.kept) << c.name;
    EXPECT_EQ(load_config().moving.has_value(), c.moving) << c.name;
    // A failed move must still leave no half-written temporary behind.
    EXPECT_EQ(temporaries(), 0u) << c.name;
  }
}

TEST_F(Move, MoveJsonIsTheUsersAloneAndWhatAKilledMoveLeftGoes) {
  fs::create_directories(move_file.parent_path());
  std::ofstream(move_file) << "an older export";
  // Starting from 0644 shows that a move resets an existing file to 0600 rather than keeping its
  // mode.
  ASSERT_EQ(::chmod(move_file.c_str(), 0644), 0);
  // No writer holds it: a move killed while it wrote.
  std::ofstream(move_file.string() + ".tmp-5f3a9c0e1b2d") << "half of an export";
  route("/api/move/export", 200, EXPORT);

  move_to_cloud(moving, hooks, local(), "team");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(read_whole_file(move_file), EXPORT);
  EXPECT_EQ(fs::status(move_file).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(temporaries(), 0u);
}

// The export passes through a file both ways: a workspace far larger than the memory a
// move may take moves byte for byte.
TEST_F(Move, ALargeExportMovesWithFlatMemory) {
  // The file is 1 GiB and the bound is 64 MiB, so the move must stream rather than hold the export
  // in memory.
  constexpr long long SIZE = 1LL << 30;
  constexpr long long MEMORY_BOUND = 64LL << 20;
  // Two 1 GiB transfers need far more than the default time allowed.
  hooks.time_limit = std::chrono::seconds(120);
  service.route({{"path", "/api/move/export"}, {"stream", SIZE}});
  service.route({{"path", "/api/move/import"}, {"sink", true}, {"body", R"({"imported": true})"}});
  Config pending;
  ASSERT_TRUE(testing::replace_config(pending).ok());

  // The baseline is taken right before the move, so the measured peak covers both the move and the
  // bring-in.
  long long before = restart_peak();
  move_to_cloud(moving, hooks, local(), "team");
  // events[0] is only streamed when the assertion fails, and that happens only when events is
  // non-empty.
  ASSERT_TRUE(events.empty()) << events[0].second;
  EXPECT_EQ(fs::file_size(move_file), static_cast<std::uintmax_t>(SIZE));
  EXPECT_EQ(fs::status(move_file).permissions() & fs::perms::all, fs::perms(0600));
  bring_in(moving, hooks);
  // Growth is the new peak minus the baseline. For example, a peak 20 MiB above the baseline
  // passes the 64 MiB bound.
  long long growth = memory_figure("VmHWM") - before;

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, (Json{{"move", {{"imported", true}}}}));
  EXPECT_FALSE(fs::exists(move_file));
  EXPECT_LT(growth, MEMORY_BOUND) << "peak memory grew by " << (growth >> 20) << " MiB";
  Json requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The import arrives with pause=1, and its size and SHA-256 match the 1 GiB the export served.
  EXPECT_EQ(requests[1]["path"], "/api/move/import?pause=1");
  EXPECT_EQ(requests[1]["size"], SIZE);
  EXPECT_EQ(requests[1]["sha256"], requests[0]["answer_sha256"]);
}

TEST_F(Move, OneMoveOrBringInAtATime) {
  using Half = std::function<void()>;
  // Each half is wrapped so the table can run any pair on a thread and on the test thread.
  const Half move = [this] { move_to_cloud(moving, hooks, local(), "team"); };
  const Half in = [this] { bring_in(moving, hooks); };
  struct Case {
    const char* name;
    Half first;
    Half second;
    const char* first_path;
    std::pair<std::string, Json> refusal;
  };
  const std::string running =
      "Norv is already moving your work. Wait for it to finish, then try again.";
  // A refused bring-in answers with a norv-desktop-moved error object. A refused move answers with
  // a norv-desktop-move-error string.
  const Case cases[] = {
      {"two bring-ins",
       in,
       in,
       "/api/move/import?pause=1",
       {"norv-desktop-moved", Json{{"error", running}}}},
      {"a bring-in during a move",
       move,
       in,
       "/api/move/export",
       {"norv-desktop-moved", Json{{"error", running}}}},
      {"a move during a bring-in",
       in,
       move,
       "/api/move/import?pause=1",
       {"norv-desktop-move-error", Json(running)}},
  };
  // Each first half waits a second for its answer, so the second one comes while it runs.
  service.route({{"path", "/api/move/export"}, {"status", 200}, {"body", EXPORT}, {"delay", 1.0}});
  service.route({{"path", "/api/move/import"}, {"status", 200}, {"body", "{}"}, {"delay", 1.0}});
  for (const Case& c : cases) {
    // move.json is rewritten each round, since a bring-in that succeeds deletes it.
    ASSERT_TRUE(write_file_atomically(move_file, EXPORT, 0600).ok());
    events.clear();
    size_t exports = service.count("/api/move/export");
    size_t imports = service.count("/api/move/import?pause=1");
    size_t firsts = service.count(c.first_path);
    std::thread first(c.first);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to 10 seconds for the first half's request to reach the server. The second half
    // then starts while the first is inside its one-second delay.
    while (service.count(c.first_path) == firsts && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    c.second();
    // Joining waits for the first half to finish, so its event is recorded before the checks
    // below.
    first.join();

    // Exactly one new export or import request arrived. The second half was refused before
    // reaching the server.
    EXPECT_EQ(service.count("/api/move/export") + service.count("/api/move/import?pause=1"),
              exports + imports + 1)
        << c.name;
    ASSERT_FALSE(events.empty()) << c.name;
    // The refusal is the first event because the first half is still waiting on its delayed
    // answer.
    EXPECT_EQ(events[0], c.refusal) << c.name;
  }
  // The slot is free again once they end.
  ASSERT_TRUE(write_file_atomically(move_file, EXPORT, 0600).ok());
  events.clear();
  bring_in(moving, hooks);
  ASSERT_EQ(events.size(), 1u);
  // With the slot free, the bring-in completes, and the import's empty answer arrives under
  // "move".
  EXPECT_EQ(events[0].second, (Json{{"move", Json::object()}}));
}

TEST_F(Move, MoveFromAServerThatIsGone) {
  std::string gone = service.url();
  service.stop();
  // The address is taken before stop, so it still names the closed port.
  move_to_cloud(moving, hooks, gone, "team");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0].second,
      Json("Couldn't reach Norv on this computer. Open This Mac's tab again and try once more."));
}

TEST_F(Move, BringInPostsTheExportAndFinishes) {
  ASSERT_TRUE(write_file_atomically(move_file, EXPORT, 0600).ok());
  Config pending;
  // The settings name a pending move, which a successful bring-in must clear while leaving
  // open_workspace alone.
  pending.moving = "team";
  pending.open_workspace = "team";
  ASSERT_TRUE(testing::replace_config(pending).ok());
  route("/api/move/import", 200, R"({"imported": {"threads": 2}, "paused": true})");

  bring_in(moving, hooks);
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
  // The file's bytes are posted unchanged as a JSON body.
  EXPECT_EQ(request["body"], EXPORT);
  // The cookie is asked for at the cloud address here, not at this computer.
  EXPECT_EQ(cookie_asks, (std::vector<std::string>{service.url()}));
}

TEST_F(Move, BringInFailuresKeepTheMovePending) {
  struct Case {
    const char* name;
    bool file;
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"the export is gone", false, 200, "{}",
       "What This Mac had ready is gone. Move again from This Mac's tab."},
      {"refused", true, 403, R"({"error":"You can't add to that workspace."})",
       "You can't add to that workspace."},
      {"an answer that isn't JSON", true, 200, "imported!", "Norv Cloud's answer isn't JSON."},
      {"a gateway error", true, 502, "", "Norv answered 502 Bad Gateway"},
  };
  for (const Case& c : cases) {
    events.clear();
    fs::remove(move_file);
    // Only "the export is gone" runs without a file.
    if (c.file) {
      ASSERT_TRUE(write_file_atomically(move_file, EXPORT, 0600).ok());
    }
    Config pending;
    pending.moving = "team";
    ASSERT_TRUE(testing::replace_config(pending).ok());
    route("/api/move/import", c.status, c.body, "application/json");
    bring_in(moving, hooks);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].first, "norv-desktop-moved") << c.name;
    EXPECT_EQ(events[0].second, (Json{{"error", c.want}})) << c.name;
    // Every failure leaves move.json as it was and keeps the moving setting, so the bring-in can
    // be tried again.
    EXPECT_EQ(fs::exists(move_file), c.file) << c.name;
    EXPECT_EQ(load_config().moving, "team") << c.name;
  }
}

TEST_F(Move, BringInWithTheCloudGone) {
  ASSERT_TRUE(write_file_atomically(move_file, EXPORT, 0600).ok());
  service.stop();
  bring_in(moving, hooks);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second,
            (Json{{"error", "Couldn't reach Norv Cloud. Check you're online, then try again."}}));
  // An unreachable cloud must not cost the prepared export.
  EXPECT_TRUE(fs::exists(move_file));
}

TEST_F(Move, FinishForgetsTheMove) {
  ASSERT_TRUE(write_file_atomically(move_file, EXPORT, 0600).ok());
  // A stale temporary beside move.json must also be removed by finish_moving.
  std::ofstream(move_file.string() + ".tmp-5f3a9c0e1b2d") << "half of an export";
  Config pending;
  pending.moving = "team";
  pending.open_workspace = "other";
  ASSERT_TRUE(testing::replace_config(pending).ok());
  finish_moving(move_file);
  EXPECT_FALSE(fs::exists(move_file));
  EXPECT_EQ(temporaries(), 0u);
  EXPECT_FALSE(load_config().moving.has_value());
  EXPECT_EQ(load_config().open_workspace, "other");
  // A second call with nothing pending is harmless and changes nothing.
  finish_moving(move_file);  // nothing pending: no error, nothing changes
  EXPECT_FALSE(load_config().moving.has_value());
}

}  // namespace
}  // namespace norv
