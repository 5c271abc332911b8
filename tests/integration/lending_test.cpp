// Lending against real outside programs: the agent is our fake agent script run by the
// real Bun, and pairing talks to the fake service over HTTP on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "agent/agent_entry.h"
#include "agent/agent_file.h"
#include "agent/agent_process.h"
#include "agent/lending_commands.h"
#include "agent/pairing.h"
#include "base/atomic_file.h"
#include "base/process_record.h"
#include "bun_shim.h"
#include "fake_service.h"
#include "killed_at_scope_end.h"
#include "private_temp_dir.h"
#include "process_alive.h"
#include "recording_hooks.h"
#include "screen/screen_lending.h"
#include "shell_job.h"
#include "temporary_settings.h"
#include "test_paths.h"

namespace norv {
namespace {

using namespace std::chrono_literals;

using testing::ScopedEnv;

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

using testing::process_alive;

// A private home with a paired agent file, the fake agent as the entry and the real Bun.
// The Agent and Screen live for the whole run, like the client's states, since the
// agent's reader and watcher tasks outlive a test.
class Lending : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path();
    home = dir / "home";
    std::filesystem::create_directories(home);
    env.emplace_back("HOME", home.string());
    env.emplace_back("NORV_AGENT_ENTRY", norv::testing::fixtures_dir() + "/fake_agent.ts");
    env.emplace_back("BUN_PATH", norv::testing::source_dir() + "/.tools/bin/bun");
    env.emplace_back("FAKE_AGENT_CONTROL", (dir / "control").string());
    env.emplace_back("FAKE_AGENT_REPORT", (dir / "report.json").string());
    env.emplace_back("FAKE_AGENT_START", std::nullopt);
    for (auto& [name, value] : env) scoped.push_back(std::make_unique<ScopedEnv>(name, value));

    agent = new_agent();
    screen = new Screen();
    screen->hooks.update_pill = [this](const std::optional<Json>& payload) {
      std::lock_guard lock(mutex);
      pills.push_back(payload);
    };
  }

  // An Agent as the client has it (a later one stands for the next run of the client).
  Agent* new_agent() {
    auto* made = new Agent();  // never destroyed
    made->hooks.refresh_tray = [this] { ++tray_refreshes; };
    made->hooks.on_screen_state = [this](const std::string& text) {
      on_screen_state(*screen, text);
    };
    made->hooks.emit_agent_log = [this](const Json& payload) {
      std::lock_guard lock(mutex);
      events.push_back(payload);
    };
    made->hooks.record_file = record_file();
    return made;
  }
  std::filesystem::path record_file() const { return dir / "data" / "agent.pid"; }

  void TearDown() override {
    stop_agent(*agent);
    scoped.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void pair() {
    AgentFile file;
    file.server = "http://127.0.0.1:9";
    file.token = "tok";
    file.device_id = "dev-1";
    ASSERT_TRUE(write_agent_file(file));
  }

  void order(const std::string& line) {
    std::ofstream(dir / "control", std::ios::app) << line << "\n";
  }

  std::vector<std::string> log() {
    std::lock_guard lock(agent->log_mutex);
    return {agent->log.lines().begin(), agent->log.lines().end()};
  }

  bool log_has(const std::string& line) {
    auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  Json report() {
    Json out;
    eventually([&] {
      auto text = read_whole_file(dir / "report.json");
      auto parsed = text ? parse_json(*text) : std::nullopt;
      if (parsed) out = *parsed;
      return parsed.has_value();
    });
    return out;
  }

  std::optional<Json> last_pill() {
    std::lock_guard lock(mutex);
    return pills.empty() ? std::optional<Json>() : pills.back();
  }

  // The agent's entry lies only below folders that no one else may write, which /tmp is not.
  testing::PrivateTempDir temp;
  std::filesystem::path dir, home;
  std::vector<std::pair<const char*, std::optional<std::string>>> env;
  std::vector<std::unique_ptr<ScopedEnv>> scoped;
  Agent* agent = nullptr;
  Screen* screen = nullptr;
  std::atomic<int> tray_refreshes{0};
  std::mutex mutex;
  std::vector<Json> events;
  std::vector<std::optional<Json>> pills;
};

TEST_F(Lending, TheAgentsLinesDriveTheLogTheFlagAndThePill) {
  pair();
  ASSERT_TRUE(start_agent(*agent));
  EXPECT_TRUE(agent->running());
  Json started = report();
  EXPECT_EQ(started["argv"],
            Json::array({norv::testing::fixtures_dir() + "/fake_agent.ts", "run"}));
  EXPECT_EQ(started["cwd"], norv::testing::fixtures_dir());
  EXPECT_EQ(started["parent"], std::to_string(getpid()));
  EXPECT_EQ(started["path"].get<std::string>().rfind((home / ".bun/bin").string() + ":", 0), 0u);

  order("out Connected to http://127.0.0.1:9");
  ASSERT_TRUE(eventually([&] { return agent->is_connected(); }));
  EXPECT_TRUE(log_has("Connected to http://127.0.0.1:9"));

  order(R"(out @screen {"state":"acting","bot":"Ada"})");
  ASSERT_TRUE(eventually([&] { return last_pill().has_value(); }));
  EXPECT_EQ(*last_pill(), Json::parse(R"({"paused":false,"text":"Ada is using your computer"})"));
  size_t shown = [&] {
    std::lock_guard lock(mutex);
    return pills.size();
  }();
  order(R"(out @screen {"bot":"Ada","state":"acting"})");  // the same state: no change
  order("out @screen not json");
  order(R"(out @screen {"state":"idle"})");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return pills.size() == shown + 1 && !pills.back();
  }));

  order("err Disconnected (code 1006)");
  ASSERT_TRUE(eventually([&] { return !agent->is_connected(); }));
  order("out served a file\r");
  ASSERT_TRUE(eventually([&] { return log_has("served a file"); }));
  for (const auto& line : log()) EXPECT_EQ(line.rfind("@screen", 0), std::string::npos) << line;
  std::lock_guard lock(mutex);
  EXPECT_FALSE(events.empty());
}

TEST_F(Lending, AnExitIsToldOnceAndAStopNotAtAll) {
  pair();
  ASSERT_TRUE(start_agent(*agent));
  order("exit 3");
  ASSERT_TRUE(eventually([&] { return !agent->running(); }, 6s));
  std::this_thread::sleep_for(2500ms);  // a second watcher round finds nothing to tell
  auto lines = log();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Lending stopped (exit status: 3)."), 1);
  EXPECT_EQ(lines.back(), "Lending stopped (exit status: 3).");

  std::filesystem::remove(dir / "report.json");
  std::filesystem::remove(dir / "control");
  ASSERT_TRUE(start_agent(*agent));
  pid_t pid = report()["pid"].get<pid_t>();
  ASSERT_TRUE(process_alive(pid));
  size_t before = log().size();
  stop_agent(*agent);
  EXPECT_FALSE(agent->running());
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }, 5s));
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(log().size(), before);
  EXPECT_EQ(screen->get(), Json::parse(R"({"state":"idle"})"));
}

TEST_F(Lending, AStopDuringAStartWins) {
  pair();
  // The start's own stop resets the screen state: from there on the start is under way.
  std::atomic<bool> armed{false};
  std::promise<void>* begun = nullptr;
  agent->hooks.on_screen_state = [&](const std::string&) {
    if (armed.exchange(false)) begun->set_value();
  };
  for (int round = 0; round < 30; ++round) {
    std::filesystem::remove(dir / "report.json");
    std::promise<void> started;
    begun = &started;
    armed = true;
    std::thread starting([&] { EXPECT_TRUE(start_agent(*agent)); });
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    stop_agent(*agent);
    starting.join();
    EXPECT_FALSE(agent->running()) << "round " << round;
    if (std::filesystem::exists(dir / "report.json")) {
      pid_t pid = report()["pid"].get<pid_t>();
      EXPECT_TRUE(eventually([&] { return !process_alive(pid); }, 5s)) << "round " << round;
    }
  }
}

size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

TEST_F(Lending, RestartsLeaveNoThreadsBehind) {
  pair();
  ASSERT_TRUE(start_agent(*agent));
  report();
  size_t before = thread_count();  // one agent's two readers and its exit watcher among them
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(start_agent(*agent));
  // Within less than a watcher's 2 s round: each ends as soon as its process is replaced.
  EXPECT_TRUE(eventually([&] { return thread_count() <= before; }, 1500ms))
      << thread_count() << " threads, " << before << " before";
  EXPECT_TRUE(agent->running());
}

TEST_F(Lending, AMissingEntryStillStartsBunWhichEndsAtOnce) {
  pair();
  ScopedEnv missing("NORV_AGENT_ENTRY", (dir / "nowhere" / "index.ts").string());
  std::filesystem::create_directories(dir / "nowhere");
  ASSERT_TRUE(start_agent(*agent));
  // The end is told after the process has left the state: wait for the line itself.
  ASSERT_TRUE(eventually(
      [&] {
        auto lines = log();
        return !lines.empty() && lines.back().starts_with("Lending stopped");
      },
      6s))
      << "no end was told";
  EXPECT_EQ(log().back(), "Lending stopped (exit status: 1).");
  EXPECT_FALSE(agent->running());
}

TEST_F(Lending, StartingNeedsAPairingAnEntryAndBun) {
  // Not paired: success, nothing runs.
  ASSERT_TRUE(start_agent(*agent));
  EXPECT_FALSE(agent->running());
  pair();
  // No Bun anywhere.
  ScopedEnv no_bun("BUN_PATH", std::nullopt);
  ScopedEnv path("PATH", (dir / "empty").string());
  ScopedEnv root_home("HOME", (dir / "empty-home").string());
  std::filesystem::create_directories(dir / "empty-home/.norv");
  std::filesystem::copy_file(home / ".norv/agent.json", dir / "empty-home/.norv/agent.json");
  if (!std::filesystem::exists("/usr/bin/bun") && !std::filesystem::exists("/usr/local/bin/bun")) {
    Status started = start_agent(*agent);
    ASSERT_FALSE(started);
    EXPECT_EQ(
        started.error(),
        "Lending needs Bun on this computer. Install it from https://bun.sh, then try again.");
  }
  // No entry is reported before no Bun.
  ScopedEnv no_entry("NORV_AGENT_ENTRY", std::nullopt);
  Status started = start_agent(*agent);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Can't find Norv's agent (apps/agent). Set NORV_AGENT_ENTRY to its src/index.ts.");
}

TEST_F(Lending, AHomeFolderWithAColonLeavesPathAsItIs) {
  std::filesystem::path odd = dir / "odd:home";
  std::filesystem::create_directories(odd / ".norv");
  ScopedEnv odd_home("HOME", odd.string());
  pair();
  ASSERT_TRUE(start_agent(*agent));
  EXPECT_EQ(report()["path"], std::string(std::getenv("PATH")));
}

TEST_F(Lending, PairingWithALinkSavesTheTokenAndStartsTheAgent) {
  testing::FakeService service;
  service.route({{"path", "/api/agent/pair"}, {"body", R"({"token":"t-9","deviceId":"d-9"})"}});
  AgentFile before;
  before.folders = {{"/kept", true}};
  ASSERT_TRUE(write_agent_file(before));
  ASSERT_TRUE(pair_with_link(*agent, service.url() + "/pair/c0de?x=1"));
  AgentFile file = read_agent_file();
  EXPECT_EQ(file.server, service.url());
  EXPECT_EQ(file.token, "t-9");
  EXPECT_EQ(file.device_id, "d-9");
  EXPECT_EQ(file.folders, before.folders);
  struct stat st {};
  ASSERT_EQ(stat(agent_file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(agent->running());

  Json sent = service.requests().back();
  EXPECT_EQ(sent["path"], "/api/agent/pair");
  EXPECT_EQ(Json::parse(sent["body"].get<std::string>()), Json::parse(R"({"code":"c0de"})"));
  EXPECT_FALSE(sent["headers"].contains("cookie"));
  EXPECT_FALSE(sent["headers"].contains("origin"));
}

TEST_F(Lending, PairingRefusalsKeepTheFile) {
  testing::FakeService service;
  pair();
  std::string saved = *read_whole_file(agent_file_path());
  service.route({{"path", "/api/agent/pair"},
                 {"status", 403},
                 {"body", R"({"error":"That code expired."})"}});
  Status refused = pair_with_link(*agent, service.url() + "/pair/old");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "That code expired.");
  service.route({{"path", "/api/agent/pair"}, {"body", R"({"token":5})"}});
  refused = pair_with_link(*agent, service.url() + "/pair/odd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Pairing failed");
  EXPECT_EQ(*read_whole_file(agent_file_path()), saved);
  refused = pair_with_link(*agent, "http://127.0.0.1:9/pair/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Can't reach Norv: ", 0), 0u);
}

TEST_F(Lending, EnsurePairedClearsTheFoldersOfAnotherServerFirst) {
  testing::FakeService service;
  auto record = std::make_shared<testing::ShellRecord>();
  auto server = testing::make_server(service.url(), record);
  AgentFile other;
  other.server = "https://elsewhere.example/";
  other.token = "old";
  other.device_id = "old-dev";
  other.folders = {{"/lent/elsewhere", true}};
  ASSERT_TRUE(write_agent_file(other));
  // The devices request fails: the folders are gone all the same.
  service.route({{"path", "/api/devices"}, {"status", 500}, {"body", R"({"error":"Down."})"}});
  Status paired = ensure_paired(*agent, *server);
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error(), "Down.");
  EXPECT_TRUE(read_agent_file().folders.empty());
  EXPECT_EQ(read_agent_file().token, "old");

  service.route(
      {{"path", "/api/devices"}, {"body", Json{{"link", service.url() + "/pair/fresh"}}.dump()}});
  service.route({{"path", "/api/agent/pair"}, {"body", R"({"token":"new","deviceId":"new-dev"})"}});
  ASSERT_TRUE(ensure_paired(*agent, *server));
  EXPECT_EQ(read_agent_file().device_id, "new-dev");
  Json devices;
  for (const Json& r : service.requests())
    if (r["path"] == "/api/devices") devices = r;
  EXPECT_TRUE(Json::parse(devices["body"].get<std::string>())["name"].is_string());
  EXPECT_EQ(devices["headers"]["cookie"], "norv_session=s3cret; theme=dark");

  // Paired with this server (a trailing "/" is no difference): no request at all.
  AgentFile same = read_agent_file();
  same.server = service.url() + "/";
  ASSERT_TRUE(write_agent_file(same));
  size_t requests = service.requests().size();
  ASSERT_TRUE(ensure_paired(*agent, *server));
  EXPECT_EQ(service.requests().size(), requests);
}

// A folder picker that answers as the user would have.
FolderPicker picker_giving(Result<std::optional<std::string>> answer,
                           std::vector<std::string>* titles) {
  return [answer, titles](const std::string& title) {
    titles->push_back(title);
    return answer;
  };
}

TEST_F(Lending, LendingCommandsChangeTheFoldersAndRestartTheAgent) {
  testing::FakeService service;
  auto record = std::make_shared<testing::ShellRecord>();
  auto server = testing::make_server(service.url(), record);
  norv::Lending lending{*agent, [&] { return screen_facts(*screen); }, *server};
  AgentFile file;
  file.server = service.url();
  file.token = "tok";
  file.device_id = "dev-1";
  file.folders = {{"/a", false}, {"/b", false}};
  ASSERT_TRUE(write_agent_file(file));
  std::vector<std::string> titles;

  // Cancelled: the status as it was, and no agent started.
  auto status = agent_lend(lending, true, picker_giving(std::optional<std::string>(), &titles));
  ASSERT_TRUE(status);
  EXPECT_EQ(titles, std::vector<std::string>{"Choose a folder to lend to Norv"});
  EXPECT_FALSE(agent->running());
  EXPECT_EQ((*status)["folders"].size(), 2u);

  // A folder lent read-only, lent again able to change: once, at the end.
  status = agent_lend(lending, true, picker_giving(std::optional<std::string>("/a"), &titles));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["folders"],
            Json::parse(R"([{"canChange":false,"path":"/b"},{"canChange":true,"path":"/a"}])"));
  EXPECT_TRUE(agent->running());
  EXPECT_EQ((*status)["running"], true);
  pid_t first = report()["pid"].get<pid_t>();

  // A picked item that is not on this computer: the shell's text, nothing changed.
  status = agent_lend(lending, false,
                      picker_giving(error("That folder isn't on this computer."), &titles));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "That folder isn't on this computer.");

  // Changing a folder restarts the agent, even when nothing changed.
  std::filesystem::remove(dir / "report.json");
  status = agent_set_folder(lending, "/not-lent", true);
  ASSERT_TRUE(status);
  pid_t second = report()["pid"].get<pid_t>();
  EXPECT_NE(first, second);
  EXPECT_TRUE(eventually([&] { return !process_alive(first); }, 5s));
  status = agent_set_folder(lending, "/a", std::nullopt);
  ASSERT_TRUE(status);
  EXPECT_EQ(read_agent_file().folders, (std::vector<LentFolder>{{"/b", false}}));

  // Off, then forgotten: the folders stay for the next pairing.
  status = agent_toggle(lending, false);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["running"], false);
  EXPECT_EQ((*status)["summary"], "Lending is off");
  status = agent_forget(lending);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["paired"], false);
  EXPECT_EQ((*status)["summary"], "Not lent");
  EXPECT_EQ(read_agent_file().folders, (std::vector<LentFolder>{{"/b", false}}));
  EXPECT_FALSE(read_agent_file().token);
  struct stat st {};
  ASSERT_EQ(stat(agent_file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Not paired: switching on answers with the status and starts nothing.
  status = agent_toggle(lending, true);
  ASSERT_TRUE(status);
  EXPECT_FALSE(agent->running());
}

TEST_F(Lending, TheLendRouteAnswersWithItsDetail) {
  testing::FakeService service;
  auto record = std::make_shared<testing::ShellRecord>();
  auto server = testing::make_server(service.url(), record);
  norv::Lending lending{*agent, [&] { return screen_facts(*screen); }, *server};
  std::vector<std::string> titles;

  // Not paired, and the server will not make a code: the pairing's text, and no picker.
  service.route({{"path", "/api/devices"}, {"status", 401}, {"body", "{}"}});
  Json detail = lend_folder(lending, picker_giving(std::optional<std::string>("/p"), &titles));
  EXPECT_EQ(detail,
            (Json{{"error", "Sign in to Norv first: open Norv from the tray and sign in"}}));
  EXPECT_TRUE(titles.empty());

  AgentFile file;
  file.server = service.url();
  file.token = "tok";
  file.device_id = "dev-1";
  ASSERT_TRUE(write_agent_file(file));
  detail = lend_folder(lending, picker_giving(std::optional<std::string>(), &titles));
  EXPECT_EQ(to_compact_json(detail), R"({"cancelled":true})");
  EXPECT_EQ(titles, std::vector<std::string>{"Choose a folder for this project"});
  detail = lend_folder(lending, picker_giving(std::optional<std::string>("/srv/caf\xe9"), &titles));
  EXPECT_EQ(detail["error"],
            "Norv can't lend this folder because its path isn't valid UTF-8 text. Rename it and "
            "try again.");
  EXPECT_TRUE(read_agent_file().folders.empty());
  detail = lend_folder(lending, picker_giving(std::optional<std::string>("/srv/site"), &titles));
  EXPECT_EQ(detail, Json::parse(R"({"deviceId":"dev-1","path":"/srv/site"})"));
  EXPECT_EQ(read_agent_file().folders, (std::vector<LentFolder>{{"/srv/site", true}}));
  EXPECT_TRUE(agent->running());
}

// The record of the running agent: written at the start, gone at the stop.
TEST_F(Lending, TheRunningAgentIsRecordedUntilItStops) {
  pair();
  ASSERT_TRUE(start_agent(*agent));
  pid_t pid = report()["pid"].get<pid_t>();
  auto recorded = parse_process_record(read_whole_file(record_file()).value_or(""));
  ASSERT_TRUE(recorded) << "no record of the agent";
  EXPECT_EQ(recorded->pid, pid);
  struct stat file_stat {};
  ASSERT_EQ(::stat(record_file().c_str(), &file_stat), 0);
  EXPECT_EQ(file_stat.st_mode & 0777, 0600u);
  stop_agent(*agent);
  EXPECT_FALSE(std::filesystem::exists(record_file()));
}

// A client killed outright (by an older client, or before its guard could act) left its
// agent running with its record: the next run's start ends it before it starts its own.
TEST_F(Lending, AnAgentLeftByAKilledClientIsEndedBeforeTheNextStarts) {
  pair();
  testing::ShellJob leftover("export FAKE_AGENT_REPORT='" + (dir / "leftover.json").string() +
                             "' FAKE_AGENT_CONTROL=; exec '" + norv::testing::source_dir() +
                             "/.tools/bin/bun' '" + norv::testing::fixtures_dir() +
                             "/fake_agent.ts' run");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "leftover.json"); }))
      << "the leftover agent did not start";
  ASSERT_TRUE(write_process_record(record_file(), leftover.pid()));

  ASSERT_TRUE(start_agent(*agent));
  EXPECT_TRUE(eventually([&] { return !process_alive(leftover.pid()); }, 2s))
      << "the leftover agent still runs";
  pid_t pid = report()["pid"].get<pid_t>();
  EXPECT_TRUE(process_alive(pid));
  auto recorded = parse_process_record(read_whole_file(record_file()).value_or(""));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->pid, pid);
}

// `pkill -9 norv`: the client and its guards die at once, the agent with its guard; what
// the agent started in its group (a bot's command) is ended by the next run's start.
TEST_F(Lending, WhatAnAgentKilledWithItsGuardLeftIsEndedByTheNextRun) {
  pair();
  testing::KilledAtScopeEnd started;
  ASSERT_TRUE(start_agent(*agent));
  const pid_t first = started.add(report()["pid"].get<pid_t>());
  order("stubborn " + (dir / "command.pid").string());
  ASSERT_TRUE(eventually([&] {
    auto text = read_whole_file(dir / "command.pid");
    return text && !text->empty() && text->back() == '\n';
  })) << "the agent's command did not start";
  const pid_t command = started.add(std::stoi(*read_whole_file(dir / "command.pid")));
  auto agent_stat = running_process(first);
  ASSERT_TRUE(agent_stat);
  ::kill(agent_stat->ppid, SIGKILL);  // its guard
  EXPECT_TRUE(eventually([&] { return !process_alive(first); }, 1s)) << "the agent";
  ASSERT_TRUE(process_alive(command)) << "nothing left to end: the test shows nothing";

  std::filesystem::remove(dir / "report.json");
  Agent* next_run = new_agent();
  ASSERT_TRUE(start_agent(*next_run));
  EXPECT_TRUE(eventually([&] { return !process_alive(command); }, 2s))
      << "the command the killed agent started";
  pid_t second = started.add(report()["pid"].get<pid_t>());
  EXPECT_NE(second, first);
  EXPECT_TRUE(process_alive(second));
  stop_agent(*next_run);
}

// Whether `pid` runs the real Bun (its program file).
bool runs_the_real_bun(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) ==
         std::filesystem::canonical(norv::testing::source_dir() + "/.tools/bin/bun");
}

// The agent's Bun runs under the name it was found by: through a shim that runs Bun only
// as "bun", the agent starts.
TEST_F(Lending, TheAgentRunsThroughAVersionManagersShim) {
  auto shim =
      testing::build_bun_shim(dir / "manager", norv::testing::source_dir() + "/.tools/bin/bun",
                              testing::ShimRuns::in_its_place);
  if (!shim) GTEST_SKIP() << shim.error();
  ScopedEnv bun_path("BUN_PATH", shim->link.string());
  pair();
  ASSERT_TRUE(start_agent(*agent));
  ASSERT_TRUE(eventually([&] {
    return std::filesystem::exists(dir / "report.json") || !agent->running();
  })) << "the agent neither started nor stopped";
  ASSERT_TRUE(agent->running()) << (log().empty() ? std::string() : log().back());
  EXPECT_TRUE(runs_the_real_bun(report()["pid"].get<pid_t>()));
}

// `pkill -9 norv` with the agent started through a shim that runs Bun as a child of its own
// (and one whose child leaves the group with setsid): the shim dies with its guard, the
// agent's Bun runs on. The record names that Bun, so the next run's start ends it.
TEST_F(Lending, AnAgentAShimStartedIsEndedByTheNextRunAfterAKilledClient) {
  pair();
  for (auto how : {testing::ShimRuns::as_a_child, testing::ShimRuns::as_a_child_apart}) {
    const char* name = testing::shim_name(how);
    testing::PrivateTempDir shim_folder;
    auto shim = testing::build_bun_shim(shim_folder.path(),
                                        norv::testing::source_dir() + "/.tools/bin/bun", how);
    if (!shim) GTEST_SKIP() << shim.error();
    ScopedEnv bun_path("BUN_PATH", shim->link.string());
    testing::KilledAtScopeEnd started;
    std::filesystem::remove(dir / "report.json");
    Agent* first_run = new_agent();
    ASSERT_TRUE(start_agent(*first_run)) << name;
    const pid_t bun = started.add(report()["pid"].get<pid_t>());
    ASSERT_TRUE(runs_the_real_bun(bun)) << name;
    // The record names it within moments (the test goes on without, to show what follows).
    std::optional<ProcessRecord> recorded;
    eventually(
        [&] {
          recorded = parse_process_record(read_whole_file(record_file()).value_or(""));
          return recorded &&
                 std::any_of(recorded->found.begin(), recorded->found.end(),
                             [&](const FoundProcess& found) { return found.pid == bun; });
        },
        5s);
    ASSERT_TRUE(recorded) << name;
    const pid_t shim_pid = recorded->pid;
    ASSERT_NE(shim_pid, bun) << name << ": Bun runs below the shim";
    const std::string record = *read_whole_file(record_file());

    auto shim_stat = running_process(shim_pid);
    ASSERT_TRUE(shim_stat) << name;
    ::kill(shim_stat->ppid, SIGKILL);  // its guard
    EXPECT_TRUE(eventually([&] { return !process_alive(shim_pid); }, 2s)) << name << ": the shim";
    // A killed client keeps its record as it was: once the first run's watcher has seen the
    // end (and let the record go), it is put back.
    ASSERT_TRUE(eventually([&] { return !first_run->running(); })) << name;
    ASSERT_TRUE(write_file_atomically(record_file(), record, 0600).ok()) << name;
    ASSERT_TRUE(process_alive(bun)) << name << ": nothing left to end: the test shows nothing";

    std::filesystem::remove(dir / "report.json");
    Agent* next_run = new_agent();
    ASSERT_TRUE(start_agent(*next_run)) << name;
    EXPECT_TRUE(eventually([&] { return !process_alive(bun); }, 2s))
        << name << ": the leftover agent";
    const pid_t second = started.add(report()["pid"].get<pid_t>());
    EXPECT_NE(second, bun) << name;
    EXPECT_TRUE(process_alive(second)) << name;
    stop_agent(*next_run);
  }
}

// A start that finds no agent waits for this computer's copy of the server, which holds it
// (the copy is installed after the client starts, once per version): when the copy is ready
// the agent starts, unless what came between says otherwise.
TEST_F(Lending, AStartWithoutItsAgentWaitsForTheCopyThatHoldsIt) {
  namespace fs = std::filesystem;
  ScopedEnv no_entry("NORV_AGENT_ENTRY", std::nullopt);
  const fs::path runtime = dir / "runtime";
  const fs::path entry = runtime / "apps" / "agent" / "src" / "index.ts";
  auto install_copy = [&] {
    fs::create_directories(runtime / "node_modules");
    fs::create_directories(entry.parent_path());
    fs::copy_file(norv::testing::fixtures_dir() + "/fake_agent.ts", entry);
  };
  struct Case {
    const char* name;
    std::function<void()> between;  // while the copy is installed
    bool lends;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, true},
      {"switched off", [&] { stop_agent(*agent); }, false},
      {"no longer paired", [&] { ASSERT_TRUE(write_agent_file(AgentFile{})); }, false},
      {"asked again, still without it",
       [&] { EXPECT_EQ(start_agent(*agent).error(), NO_AGENT_ENTRY_TEXT); }, true},
      {"the copy was ready once without it",
       [&] {
         std::optional<Status> early = start_agent_awaiting_entry(*agent);
         ASSERT_TRUE(early.has_value());
         EXPECT_EQ(early->error(), NO_AGENT_ENTRY_TEXT);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent = new_agent();
    agent->hooks.runtime_dir = runtime;
    fs::remove_all(runtime);
    fs::remove(dir / "report.json");
    pair();
    Status first = start_agent(*agent);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), NO_AGENT_ENTRY_TEXT);
    c.between();
    install_copy();

    std::optional<Status> resumed = start_agent_awaiting_entry(*agent);
    if (resumed) {
      EXPECT_TRUE(*resumed) << resumed->error();
    }
    EXPECT_EQ(agent->running(), c.lends);
    if (c.lends) {
      EXPECT_EQ(report()["argv"], Json::array({entry.string(), "run"}));
      // Once: a later ready copy changes nothing.
      pid_t pid = report()["pid"].get<pid_t>();
      EXPECT_FALSE(start_agent_awaiting_entry(*agent).has_value());
      EXPECT_EQ(report()["pid"].get<pid_t>(), pid);
    } else {
      EXPECT_FALSE(fs::exists(dir / "report.json"));
    }
    stop_agent(*agent);
  }
}

}  // namespace
}  // namespace norv
