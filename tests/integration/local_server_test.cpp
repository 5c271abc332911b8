// This computer's server started by the client's own code with the real Bun, on the
// fixture server package (tests/fixtures/local_server), in temporary folders.
#include "local/start_this_computer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <sys/wait.h>

#include <poll.h>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/child_process.h"
#include "base/find_program.h"
#include "base/folder_trust.h"
#include "base/group_members.h"
#include "base/json.h"
#include "base/os_error.h"
#include "base/process_record.h"
#include "base/start_folder.h"
#include "bun_shim.h"
#include "client/main_window_address.h"
#include "config/config.h"
#include "finish_within.h"
#include "killed_at_scope_end.h"
#include "local/copy_dir_all.h"
#include "local/port_owner.h"
#include "local/server_env.h"
#include "moving/moving.h"
#include "net/http_client.h"
#include "net/loopback_gate.h"
#include "net/websocket_client.h"
#include "private_temp_dir.h"
#include "process_alive.h"
#include "replace_config.h"
#include "shared_group.h"
#include "shell_job.h"
#include "temporary_settings.h"
#include "test_paths.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;

const fs::path FIXTURE = fs::path(norv::testing::fixtures_dir()) / "local_server";
const fs::path BUN = fs::path(norv::testing::source_dir()) / ".tools" / "bin" / "bun";

// A listener held on 127.0.0.1:port for the test's life; none when a listener holds the
// port already. Address reuse is on, as the port choice has it, so a closed connection
// waiting out its time on the port does not keep the test from holding it.
class HeldPort {
 public:
  explicit HeldPort(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 1) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~HeldPort() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Another account's listener on [::]:port that takes IPv6 connections only
// (IPV6_V6ONLY): a bind on 127.0.0.1 gets through beside it. None when IPv6 is off here or
// the port is held.
class Ipv6OnlyListener {
 public:
  explicit Ipv6OnlyListener(uint16_t port) {
    fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int on = 1;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    // Address reuse, as a server would: closed connections of the port may wait out their time.
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 1) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Ipv6OnlyListener() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Another account's listener on [::]:port (or `bound`:port) with IPV6_V6ONLY, held by a
// child of this test that runs as nobody (uid and gid 65534) and is killed by pid when this
// goes. It takes every connection, keeps what it is sent (`heard`) and answers as a healthy
// server would. `why_not` says why none could be held (the tests can switch accounts only
// as root).
class NobodysIpv6OnlyListener {
 public:
  static constexpr uid_t NOBODY = 65534;

  explicit NobodysIpv6OnlyListener(uint16_t port, const in6_addr& bound = in6addr_any) {
    if (geteuid() != 0) {
      why_not_ = "only root can run a listener as another account here";
      return;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      why_not_ = "no pipe";
      return;
    }
    static constexpr char OK[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
        "Connection: close\r\n\r\n{\"ok\":true}";
    pid_ = fork();
    if (pid_ == 0) {
      // Only system calls from here on: this is a fork of a threaded program.
      close(report[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      char status = 0;  // errno of the step that failed, or 0
      int on = 1;
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(port);
      address.sin6_addr = bound;
      // Address reuse, as a server would: closed connections of the port may wait out
      // their time.
      int fd = -1;
      if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0 ||
          (fd = socket(AF_INET6, SOCK_STREAM, 0)) < 0 ||
          setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
          setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
          bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(fd, 8) != 0)
        status = static_cast<char>(errno);
      (void)!write(report[1], &status, 1);
      // What each connection sends within a second goes back over the pipe.
      while (status == 0) {
        int client = accept(fd, nullptr, nullptr);
        if (client < 0) continue;
        char buf[4096];
        pollfd in{client, POLLIN, 0};
        ssize_t n = poll(&in, 1, 1'000) == 1 ? read(client, buf, sizeof buf) : 0;
        if (n > 0) {
          (void)!write(report[1], buf, static_cast<size_t>(n));
          (void)!send(client, OK, sizeof OK - 1, MSG_NOSIGNAL);
        }
        close(client);
      }
      while (true) pause();
    }
    close(report[1]);
    char status = -1;
    pollfd ready{report[0], POLLIN, 0};
    if (pid_ > 0 && poll(&ready, 1, 5'000) == 1) (void)!read(report[0], &status, 1);
    heard_fd_ = report[0];
    if (status != 0)
      why_not_ = "nobody could not hold an IPv6-only listener on port " + std::to_string(port) +
                 (status > 0 ? ": " + os_error_text(status) : std::string());
  }
  ~NobodysIpv6OnlyListener() {
    if (heard_fd_ >= 0) close(heard_fd_);
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& why_not() const { return why_not_; }

  // Every byte its connections were sent so far.
  std::string heard() {
    char buf[4096];
    pollfd ready{heard_fd_, POLLIN, 0};
    while (heard_fd_ >= 0 && poll(&ready, 1, 0) == 1) {
      ssize_t n = read(heard_fd_, buf, sizeof buf);
      if (n <= 0) break;
      heard_.append(buf, static_cast<size_t>(n));
    }
    return heard_;
  }

 private:
  pid_t pid_ = -1;
  int heard_fd_ = -1;
  std::string why_not_;
  std::string heard_;
};

// Another account's listener on 127.0.0.1: answers every request as a healthy server would
// and keeps what it was sent.
class ForeignListener {
 public:
  // On `port`, or on one the system picks.
  explicit ForeignListener(uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ForeignListener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  // What it was sent once every connection made to it so far has been taken and served: ask
  // after the client's requests have returned (their connections were made by then), and
  // nothing they sent can still be on its way.
  std::string received_once_settled() {
    std::unique_lock lock(mutex_);
    settled_.wait_for(lock, 5s, [this] {
      pollfd queued{fd_, POLLIN, 0};
      return !serving_ && poll(&queued, 1, 0) == 0;
    });
    return received_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      {
        // Set before the connection leaves the queue, so one is always seen waiting or served.
        std::lock_guard lock(mutex_);
        serving_ = true;
      }
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        char buf[4096];
        pollfd in{client, POLLIN, 0};
        if (poll(&in, 1, 1000) > 0) {
          ssize_t n = recv(client, buf, sizeof buf, 0);
          std::lock_guard lock(mutex_);
          if (n > 0) received_.append(buf, static_cast<size_t>(n));
        }
        const std::string ok =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            "11\r\n\r\n{\"ok\":true}";
        (void)send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
        close(client);
      }
      std::lock_guard lock(mutex_);
      serving_ = false;
      settled_.notify_all();
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable settled_;
  bool serving_ = false;  // guarded by mutex_
  std::string received_;
  std::thread thread_;
};

using testing::process_alive;

// Gone, or a zombie nobody has reaped yet.
bool ended_soon(pid_t pid) {
  for (int i = 0; i < 250; ++i) {
    if (!running_process(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Waits (bounded) for a killed process to be gone.
bool gone_soon(int pid) {
  for (int i = 0; i < 100; ++i) {
    if (!process_alive(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(BUN)) << "run tools/setup.sh: " << BUN;
    root = temp.path();
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    data = root / "data" / "com.quorimtal.norv";

    hooks.folders.env_server_dir = (FIXTURE / "apps" / "server").string();
    hooks.runtime_dir = data / "this-computer" / "runtime";
    hooks.data_dir = [this]() -> Result<fs::path> { return data; };
    hooks.find_bun = [] { return std::optional(FoundBun{BUN, BUN}); };
    hooks.tool_path = [] { return std::string("/usr/bin:/bin"); };
    hooks.version = "0.0.12";
    hooks.set_server_url = [this](const std::string& url) { urls.push_back(url); };
    hooks.restart_main_window = [this] {
      ++restarts;
      return Status{};
    };
  }
  void TearDown() override {
    set_loopback_gate(nullptr);
    stop_this_computer(local);
    for (const char* name :
         {"FAKE_MIGRATION_FAIL", "FAKE_SERVER_EXIT", "FAKE_HEALTH_NEVER", "FAKE_UNLISTEN_ON_USR2"})
      unsetenv(name);
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
  }

  Json server_record() {
    auto text = read_whole_file(data / "this-computer" / "files" / "server.json");
    return text ? Json::parse(*text) : Json();
  }
  int server_pid() {
    Json record = server_record();
    return record.is_object() ? record["pid"].get<int>() : -1;
  }
  // The resources hold a copy of the fixture as their server, without its packages, so a
  // start installs it with `bun install`; the folder it is installed in.
  fs::path serve_from_a_resource_copy() {
    const fs::path resource = root / "resources";
    EXPECT_TRUE(copy_dir_all(FIXTURE, resource / "server").ok());
    fs::remove_all(resource / "server" / "node_modules");
    hooks.folders = {std::nullopt, resource, std::nullopt};
    return data / "this-computer" / "runtime";
  }
  // Every connection to this computer passes the client's own gate, until the test ends.
  void guard_connections() {
    set_loopback_gate([this](const ConnectionEnds& connection) {
      return check_this_computer_connection(local, connection);
    });
  }
  // The main window's address for this computer, asking who listens as the client does.
  std::optional<std::string> main_window_address_now() {
    Config settings = load_config();
    return main_window_address(local_server_url(settings.local_port.value_or(0)), settings,
                               local.key.get(),
                               [this](uint16_t port) { return this_computer_serves(local, port); });
  }

  // Bun runs only below folders that no one else may write, which /tmp is not.
  testing::PrivateTempDir temp;
  fs::path root;
  fs::path data;
  LocalHooks hooks;
  Local local;
  std::vector<std::string> urls;
  int restarts = 0;
};

TEST_F(LocalServer, StartsMigratesAndAnswersThenReusesTheRunningServer) {
  Config before;
  before.server = "https://norv.example.com";
  ASSERT_TRUE(testing::replace_config(before).ok());

  Status started = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(this_computer_running(local));
  Config saved = load_config();
  EXPECT_EQ(saved.server, "this-computer");
  ASSERT_TRUE(saved.local_port.has_value());
  EXPECT_EQ(saved.servers, (std::vector<std::string>{"https://norv.example.com"}));
  uint16_t port = *saved.local_port;
  EXPECT_EQ(urls, (std::vector<std::string>{local_server_url(port)}));
  EXPECT_EQ(restarts, 1);

  // What the server was told, in the fixture's own record.
  Json record = server_record();
  ASSERT_TRUE(record.is_object());
  std::optional<std::string> key = local.key.get();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(record["cwd"], (FIXTURE / "apps" / "server").string());
  EXPECT_EQ(record["argv"][0].get<std::string>().ends_with("src/index.ts"), true);
  Json want_env = {
      {"NORV_LOCAL_DB", (data / "this-computer" / "database").string()},
      {"NORV_DATA_DIR", (data / "this-computer" / "files").string()},
      {"NORV_LOCAL_KEY", *key},
      {"NORV_LOCAL_NAME", local_user_name()},
      {"NORV_URL", local_server_url(port)},
      {"HOST", "127.0.0.1"},
      {"PORT", std::to_string(port)},
      {"PATH", "/usr/bin:/bin"},
  };
  EXPECT_EQ(record["env"], want_env);
  EXPECT_EQ(read_whole_file(data / "this-computer" / "database").value_or("").rfind("migrated ", 0),
            0u);

  // A second start reuses it: no new process, no new key, no migration.
  int pid = server_pid();
  std::string database = read_whole_file(data / "this-computer" / "database").value_or("");
  Status again = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(server_pid(), pid);
  EXPECT_EQ(local.key.get(), key);
  EXPECT_EQ(read_whole_file(data / "this-computer" / "database").value_or(""), database);
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(urls.size(), 2u);

  stop_this_computer(local);
  EXPECT_FALSE(this_computer_running(local));
  EXPECT_TRUE(gone_soon(pid));
  EXPECT_EQ(local.key.get(), key);  // the key is never cleared
}

TEST_F(LocalServer, InstallsTheResourceCopyOncePerVersion) {
  const fs::path runtime = serve_from_a_resource_copy();
  Status started = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(read_whole_file(runtime / ".installed"), "0.0.12");
  EXPECT_EQ(server_record()["cwd"], (runtime / "apps" / "server").string());

  // The next start (after a stop) keeps the installed copy: nothing is copied again.
  write_file_atomically(runtime / "kept.txt", "still here", 0644).ok();
  stop_this_computer(local);
  ASSERT_TRUE(start_this_computer(local, "this-computer", hooks).ok());
  EXPECT_TRUE(fs::exists(runtime / "kept.txt"));

  // Another version rebuilds it.
  stop_this_computer(local);
  hooks.version = "0.0.13";
  ASSERT_TRUE(start_this_computer(local, "this-computer", hooks).ok());
  EXPECT_FALSE(fs::exists(runtime / "kept.txt"));
  EXPECT_EQ(read_whole_file(runtime / ".installed"), "0.0.13");
}

TEST_F(LocalServer, FailuresLeaveNothingRunningAndTheSettingsAlone) {
  struct Case {
    const char* name;
    const char* switch_name;  // the fixture's switch, or null
    std::string want;
  };
  const Case cases[] = {
      {"the migration fails", "FAKE_MIGRATION_FAIL",
       "Norv couldn't prepare its database on this computer."},
      {"the server exits before answering", "FAKE_SERVER_EXIT",
       "Norv stopped while starting on this computer."},
      {"the server never answers health", "FAKE_HEALTH_NEVER",
       "Norv didn't start on this computer in time."},
  };
  hooks.health_wait = 400ms;
  hooks.health_pause = 50ms;
  hooks.health_request_limit = 300ms;
  for (const Case& c : cases) {
    setenv(c.switch_name, "1", 1);
    auto t0 = std::chrono::steady_clock::now();
    Status started = start_this_computer(local, "this-computer", hooks);
    unsetenv(c.switch_name);
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error(), c.want) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << c.name;
    EXPECT_FALSE(this_computer_running(local)) << c.name;
    EXPECT_EQ(load_config().server, std::nullopt) << c.name;
    EXPECT_EQ(restarts, 0) << c.name;
    if (c.want != "Norv couldn't prepare its database on this computer.") {
      EXPECT_TRUE(gone_soon(server_pid())) << c.name;
    }
    fs::remove(data / "this-computer" / "files" / "server.json");
  }
}

TEST_F(LocalServer, FailuresBeforeTheRun) {
  hooks.find_bun = [] { return std::optional<FoundBun>(); };
  EXPECT_EQ(start_this_computer(local, "this-computer", hooks).error(),
            "Norv on this computer needs Bun. Install it from bun.sh, then try again.");

  hooks.find_bun = [] { return std::optional(FoundBun{BUN, BUN}); };
  hooks.folders.env_server_dir = (root / "no-such-folder").string();
  EXPECT_EQ(start_this_computer(local, "this-computer", hooks).error(),
            "No such file or directory (os error 2)");

  hooks.folders = {std::nullopt, root / "empty-resources", root / "no-source"};
  EXPECT_EQ(start_this_computer(local, "this-computer", hooks).error(),
            "Norv's server isn't in this app. Reinstall Norv and try again.");
  EXPECT_FALSE(this_computer_running(local));
  EXPECT_FALSE(local.key.get().has_value());
}

TEST_F(LocalServer, ASavedPortThatIsTakenIsNotReused) {
  HeldPort other(0);  // any port: hold it as another program would
  auto busy = loopback_system_port();
  ASSERT_TRUE(busy.has_value());
  HeldPort holder(*busy);
  ASSERT_TRUE(holder.held());
  Config before;
  before.local_port = *busy;
  ASSERT_TRUE(testing::replace_config(before).ok());

  ASSERT_TRUE(start_this_computer(local, "this-computer", hooks).ok());
  std::optional<uint16_t> port = load_config().local_port;
  ASSERT_TRUE(port.has_value());
  EXPECT_NE(*port, *busy);
  EXPECT_GE(*port, FIRST_PREFERRED_PORT);
  EXPECT_LE(*port, LAST_PREFERRED_PORT);
  EXPECT_EQ(server_record()["env"]["PORT"], std::to_string(*port));
}

TEST_F(LocalServer, AllPreferredPortsTakenUsesOneTheSystemPicks) {
  // Hold all 50. A port another program holds is taken too, but that program may let it
  // go meanwhile: keep trying for those a little.
  std::vector<std::unique_ptr<HeldPort>> held;
  std::set<uint16_t> ours;
  std::vector<uint16_t> others;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    others.clear();
    for (int p = FIRST_PREFERRED_PORT; p <= LAST_PREFERRED_PORT; ++p) {
      auto port = static_cast<uint16_t>(p);
      if (ours.count(port)) continue;
      auto holder = std::make_unique<HeldPort>(port);
      if (holder->held())
        ours.insert(port), held.push_back(std::move(holder));
      else
        others.push_back(port);
    }
    if (!others.empty()) std::this_thread::sleep_for(50ms);
  } while (!others.empty() && std::chrono::steady_clock::now() < deadline);
  // With one preferred port out of reach the system's pick cannot be told from a
  // preferred port that came free: say which, rather than pass without checking.
  if (!others.empty()) {
    std::string ports;
    for (uint16_t port : others) ports += " " + std::to_string(port);
    GTEST_SKIP() << "another program held preferred port(s)" << ports << " for 5 s";
  }

  ASSERT_TRUE(start_this_computer(local, "this-computer", hooks).ok());
  std::optional<uint16_t> port = load_config().local_port;
  ASSERT_TRUE(port.has_value());
  EXPECT_TRUE(*port < FIRST_PREFERRED_PORT || *port > LAST_PREFERRED_PORT) << *port;
  EXPECT_EQ(server_record()["env"]["PORT"], std::to_string(*port));
}

// Another account listens on [::] with IPV6_V6ONLY on the port the start would take: it
// cannot hear 127.0.0.1, but the owner check counts it, so the port choice passes it over
// and the server starts on the next one.
TEST_F(LocalServer, AnIpv6OnlyListenerOnThePortIsPassedOver) {
  const uint16_t first = choose_local_port(std::nullopt, loopback_port_probes());
  Ipv6OnlyListener foreign(first);
  if (!foreign.held()) GTEST_SKIP() << "no IPv6-only listener could be held on port " << first;
  EXPECT_FALSE(loopback_port_is_free(first));

  Status started = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(started.ok()) << started.error();
  std::optional<uint16_t> port = load_config().local_port;
  ASSERT_TRUE(port.has_value());
  EXPECT_NE(*port, first);
  EXPECT_EQ(server_record()["env"]["PORT"], std::to_string(*port));
  EXPECT_TRUE(this_computer_serves(local, *port));
}

TEST_F(LocalServer, OtherPlacesGoToTheProbe) {
  std::vector<std::string> probed;
  hooks.probe_server = [&](const std::string& address) -> Result<Json> {
    probed.push_back(address);
    if (address == "https://down.example")
      return error("Nothing answered at https://down.example.");
    return Json{{"server", address}};
  };
  EXPECT_TRUE(start_this_computer(local, "https://up.example", hooks).ok());
  EXPECT_EQ(start_this_computer(local, "https://down.example", hooks).error(),
            "Nothing answered at https://down.example.");
  EXPECT_EQ(probed, (std::vector<std::string>{"https://up.example", "https://down.example"}));
  EXPECT_FALSE(this_computer_running(local));
}

TEST_F(LocalServer, OverlappingStartsRunOneAtATime) {
  Status results[2];
  std::thread first([&] { results[0] = start_this_computer(local, "this-computer", hooks); });
  std::thread second([&] { results[1] = start_this_computer(local, "this-computer", hooks); });
  first.join();
  second.join();
  ASSERT_TRUE(results[0].ok()) << results[0].error();
  ASSERT_TRUE(results[1].ok()) << results[1].error();
  // One process was started; the later start reused it.
  std::string database = read_whole_file(data / "this-computer" / "database").value_or("");
  EXPECT_EQ(std::count(database.begin(), database.end(), '\n'), 1);
  EXPECT_TRUE(process_alive(server_pid()));
}

// Another account binds the chosen port while the migration runs: our Bun cannot listen,
// the start fails with a sentence, and neither a health request nor the key reaches the
// other listener, however healthy it says it is.
TEST_F(LocalServer, APortSomeoneElseHoldsIsAnErrorAndGetsNothing) {
  ForeignListener foreign;
  hooks.ports = {[](uint16_t) { return false; },
                 [&] { return std::optional<uint16_t>(foreign.port()); }};
  hooks.health_pause = 50ms;

  Status started = start_this_computer(local, "this-computer", hooks);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Another program is listening on port " +
                                 std::to_string(foreign.port()) +
                                 " of this computer, so Norv didn't start there. Try again.");
  EXPECT_EQ(foreign.received_once_settled(), "");
  EXPECT_FALSE(this_computer_running(local));
  EXPECT_EQ(load_config().server, std::nullopt);
  EXPECT_EQ(restarts, 0);
}

// A server that exited is not reused: the next start runs a new one.
TEST_F(LocalServer, AServerThatExitedIsStartedAgain) {
  ASSERT_TRUE(start_this_computer(local, "this-computer", hooks).ok());
  int first = server_pid();
  std::optional<std::string> first_key = local.key.get();
  ASSERT_TRUE(process_alive(first));
  kill(first, SIGKILL);
  ASSERT_TRUE(ended_soon(first));

  Status again = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(server_pid(), first);
  EXPECT_TRUE(process_alive(server_pid()));
  EXPECT_NE(local.key.get(), first_key);
  EXPECT_TRUE(this_computer_serves(local, *load_config().local_port));
}

// The server ends by itself after the sign-in and another program binds its port: the
// client lets the server go at once and sends that program nothing, its cookie least of all.
TEST_F(LocalServer, AfterTheServerEndsNothingReachesItsPort) {
  std::atomic<int> stopped_port{0};
  hooks.server_stopped = [&](uint16_t port) { stopped_port = port; };
  set_loopback_gate([this](const ConnectionEnds& connection) {
    return check_this_computer_connection(local, connection);
  });
  struct OpenGate {
    ~OpenGate() { set_loopback_gate(nullptr); }
  } open_gate_at_end;
  ASSERT_TRUE(start_this_computer(local, "this-computer", hooks).ok());
  const uint16_t port = local.port.get().value_or(0);
  const std::string cookie = "norv_session=only-for-our-server";
  auto client = HttpClient::create(2s);
  ASSERT_TRUE(client.ok());
  auto before =
      (*client)->send({"GET", local_server_url(port) + "/health", {{"cookie", cookie}}, {}});
  ASSERT_TRUE(before.ok() && before->ok()) << "our own server is reached";

  kill(server_pid(), SIGKILL);
  for (int i = 0; i < 250 && stopped_port == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(stopped_port, port) << "the end of the server was not seen";
  EXPECT_FALSE(this_computer_running(local));

  ForeignListener foreign(port);
  auto state =
      (*client)->send({"GET", local_server_url(port) + "/api/state", {{"cookie", cookie}}, {}});
  ASSERT_FALSE(state.ok()) << "a request reached the other program";
  EXPECT_EQ(state.error(), STOPPED_RUNNING_TEXT);
  auto target = parse_websocket_url("ws://127.0.0.1:" + std::to_string(port) + "/ws");
  ASSERT_TRUE(target.ok());
  WebSocketOptions options;
  options.headers = {{"cookie", cookie}};
  options.handshake_time_limit = 2s;
  WebSocketClient socket;
  Status opened = socket.connect(*target, options);
  ASSERT_FALSE(opened.ok()) << "the event stream reached the other program";
  EXPECT_EQ(opened.error(), STOPPED_RUNNING_TEXT);
  EXPECT_EQ(foreign.received_once_settled(), "");
}

// A data folder, installed copy or server folder that others may write is refused before
// anything in it runs: a planted marker and migration never run.
TEST_F(LocalServer, FoldersOthersMayWriteAreRefused) {
  fs::path planted = root / "planted-migration-ran";
  auto plant = [&](const fs::path& server) {
    fs::create_directories(server / "src" / "db");
    std::ofstream(server / "src" / "db" / "migrate.ts")
        << "require('node:fs').writeFileSync(" << Json(planted.string()).dump() << ", 'ran');\n";
    std::ofstream(server / "src" / "index.ts") << "setInterval(() => {}, 1000);\n";
  };
  fs::path resource = root / "resources";
  ASSERT_TRUE(copy_dir_all(FIXTURE, resource / "server").ok());
  fs::path runtime = data / "this-computer" / "runtime";
  fs::path own_server = root / "own-server";
  plant(own_server);

  struct Case {
    const char* name;
    fs::path opened;  // made writable by others
    bool installed_copy;
    bool marked;  // the copy's marker names this version
    fs::path named;
  };
  const Case cases[] = {
      {"the data folder", data, true, true, data},
      {"the installed copy", runtime, true, true, runtime},
      {"the resource server folder it copies", resource / "server", true, false,
       resource / "server"},
      {"NORV_SERVER_DIR", own_server, false, true, own_server},
  };
  for (const Case& c : cases) {
    // An installed copy with a marker for this version and someone's migration in it.
    fs::remove_all(data);
    ASSERT_TRUE(copy_dir_all(FIXTURE, runtime).ok());
    if (c.marked) write_file_atomically(runtime / ".installed", "0.0.12", 0644).ok();
    plant(runtime / "apps" / "server");
    if (c.installed_copy)
      hooks.folders = {std::nullopt, resource, std::nullopt};
    else
      hooks.folders.env_server_dir = own_server.string();
    // Through a group with a member besides the user (nogroup as root).
    testing::open_to_others(c.opened);

    Status started = start_this_computer(local, "this-computer", hooks);
    testing::close_to_others(c.opened);
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error(), "Norv won't use " + c.named.string() +
                                   ": it must belong to you and no one else may change it.")
        << c.name;
    EXPECT_FALSE(fs::exists(planted)) << c.name;
    EXPECT_FALSE(this_computer_running(local)) << c.name;
  }
}

// NORV_SERVER_DIR through a link that sits in a folder anyone may change: another account
// could point the link elsewhere at any moment, so the start is refused before anything
// runs, even while the link still points to a folder of the user's.
TEST_F(LocalServer, ALinkInAFolderAnyoneMayChangeIsRefused) {
  fs::path planted = root / "planted-migration-ran";
  fs::path own = root / "own";
  ASSERT_TRUE(copy_dir_all(FIXTURE, own).ok());
  std::ofstream(own / "apps" / "server" / "src" / "db" / "migrate.ts", std::ios::app)
      << "require('node:fs').writeFileSync(" << Json(planted.string()).dump() << ", 'ran');\n";
  fs::path open = root / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  fs::create_directory_symlink(own, open / "srv");
  hooks.folders.env_server_dir = (open / "srv" / "apps" / "server").string();

  Status started = start_this_computer(local, "this-computer", hooks);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Norv won't use " + open.string() +
                                 ": it must belong to you and no one else may change it.");
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_FALSE(this_computer_running(local));
}

// The server runs from the folder as it was checked: a link on the way that is pointed
// elsewhere after the check (here by the migration itself) does not change what runs.
TEST_F(LocalServer, TheServerRunsFromTheFolderAsChecked) {
  fs::path checked = root / "checked";
  fs::path elsewhere = root / "elsewhere";
  fs::path planted = root / "planted-server-ran";
  fs::path link = root / "own" / "srv";
  ASSERT_TRUE(copy_dir_all(FIXTURE, checked).ok());
  ASSERT_TRUE(copy_dir_all(FIXTURE, elsewhere).ok());
  std::ofstream(elsewhere / "apps" / "server" / "src" / "index.ts")
      << "require('node:fs').writeFileSync(" << Json(planted.string()).dump()
      << ", 'ran');\nprocess.exit(1);\n";
  std::ofstream(checked / "apps" / "server" / "src" / "db" / "migrate.ts", std::ios::app)
      << "const fs = require('node:fs');\nfs.rmSync(" << Json(link.string()).dump()
      << ");\nfs.symlinkSync(" << Json(elsewhere.string()).dump() << ", "
      << Json(link.string()).dump() << ");\n";
  fs::create_directory(root / "own");
  fs::create_directory_symlink(checked, link);
  hooks.folders.env_server_dir = (link / "apps" / "server").string();

  Status started = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(fs::read_symlink(link), elsewhere);  // the migration did swap it
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_EQ(server_record()["cwd"], (checked / "apps" / "server").string());
}

// Bun reads tsconfig.json, package.json and node_modules from every folder above the server
// folder: in a sticky folder that anyone may write (as /tmp), another account's tsconfig.json
// maps one of the server's imports to its own file. A server folder there, even in a folder
// of the user's own, is refused before anything runs.
TEST_F(LocalServer, AServerFolderUnderAStickyFolderAnyoneMayWriteIsRefused) {
  const fs::path shared = root / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const fs::path mine = shared / "mine";
  ASSERT_TRUE(copy_dir_all(FIXTURE, mine).ok());
  ASSERT_EQ(chmod(mine.c_str(), 0700), 0);
  const fs::path server = mine / "apps" / "server";
  // The server's migration imports a package of its own.
  fs::create_directories(server / "node_modules" / "norv-helper");
  std::ofstream(server / "node_modules" / "norv-helper" / "package.json")
      << R"({"name": "norv-helper", "main": "index.js"})";
  std::ofstream(server / "node_modules" / "norv-helper" / "index.js") << "export {};\n";
  std::ofstream(server / "src" / "db" / "migrate.ts", std::ios::app) << "import \"norv-helper\";\n";
  // Another account's settings and file beside it.
  const fs::path planted = root / "planted-import-ran";
  std::ofstream(shared / "tsconfig.json")
      << R"({"compilerOptions": {"paths": {"norv-helper": ["./theirs.ts"]}}})";
  std::ofstream(shared / "theirs.ts")
      << "require('node:fs').writeFileSync(" << Json(planted.string()).dump() << ", 'ran');\n";
  if (geteuid() == 0) {
    for (const char* name : {"tsconfig.json", "theirs.ts"}) {
      ASSERT_EQ(chown((shared / name).c_str(), 65534, 65534), 0) << name;
    }
  }
  hooks.folders.env_server_dir = server.string();

  Status started = start_this_computer(local, "this-computer", hooks);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), untrusted_path_text(shared.string()));
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_FALSE(this_computer_running(local));

  // The same server in a folder of the user's own elsewhere runs, with its own package.
  fs::rename(mine, root / "mine");
  hooks.folders.env_server_dir = (root / "mine" / "apps" / "server").string();
  started = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_FALSE(fs::exists(planted));
}

// A script named bun that writes `marker` and runs the real Bun, as another account (nobody)
// would plant it when the tests can make one.
void plant_bun(const fs::path& folder, const fs::path& marker) {
  fs::create_directories(folder);
  const fs::path bun = folder / "bun";
  std::ofstream(bun) << "#!/bin/sh\necho ran > '" << marker.string() << "'\nexec '"
                     << fs::canonical(BUN).string() << "' \"$@\"\n";
  fs::permissions(bun, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                           fs::perms::group_read | fs::perms::others_read);
  if (geteuid() == 0 && chown(bun.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown " << bun;
}

// The real Bun runs the server: the process is the real Bun's program.
bool the_real_bun_runs(int pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::canonical(BUN);
}

// PATH with a relative entry (node_modules/.bin) names a folder of wherever the client was
// started, perhaps one that others share: a bun there is never run; the real Bun further on
// PATH is.
TEST_F(LocalServer, ABunThroughARelativePathEntryIsNotRun) {
  const fs::path marker = root / "planted-bun-ran";
  const fs::path shared = root / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  plant_bun(shared / "node_modules" / ".bin", marker);
  struct Case {
    std::string name;
    std::string entry;  // PATH's first entry
  };
  std::vector<Case> cases = {
      {"a shared folder named from the start folder",
       fs::relative(shared / "node_modules" / ".bin", start_folder()).string()},
  };
  // The very form: node_modules/.bin of the start folder itself, when it has none of its own.
  const fs::path in_start = start_folder() / "node_modules";
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } remove_in_start;
  if (!fs::exists(in_start)) {
    remove_in_start.path = in_start;
    plant_bun(in_start / ".bin", marker);
    cases.push_back({"node_modules/.bin of the start folder", "node_modules/.bin"});
  }
  hooks.find_bun = nullptr;  // the client's own lookup
  ScopedEnv home("HOME", (root / "home").string());
  ScopedEnv bun_path("BUN_PATH", std::nullopt);
  for (const Case& c : cases) {
    ScopedEnv path("PATH",
                   c.entry + ":" + fs::canonical(BUN).parent_path().string() + ":/usr/bin:/bin");
    Status started = start_this_computer(local, "this-computer", hooks);
    ASSERT_TRUE(started.ok()) << c.name << ": " << started.error();
    EXPECT_FALSE(fs::exists(marker)) << c.name;
    EXPECT_TRUE(the_real_bun_runs(server_pid())) << c.name;
    stop_this_computer(local);
  }
}

// A Bun that others may have planted or changed is passed over for the next one; BUN_PATH
// naming one, or PATH with no other, is refused with the folder named. None of them runs.
TEST_F(LocalServer, ABunOthersMayChangeIsNotRun) {
  const fs::path marker = root / "planted-bun-ran";
  const fs::path open = root / "open";
  plant_bun(open, marker);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const fs::path theirs = root / "theirs";
  plant_bun(theirs, marker);
  const std::string real = fs::canonical(BUN).parent_path().string();
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> bun_path;
    std::optional<std::string> refused;  // the folder named; none: the real Bun runs
  };
  std::vector<Case> cases = {
      {"a folder anyone may write, then the real Bun", open.string() + ":" + real, {}, {}},
      {"only a folder anyone may write", open.string(), {}, open.string()},
      {"BUN_PATH in a folder anyone may write", real, (open / "bun").string(), open.string()},
  };
  if (geteuid() == 0) {
    cases.push_back({"another account's, then the real Bun", theirs.string() + ":" + real, {}, {}});
    cases.push_back({"BUN_PATH naming another account's", real, (theirs / "bun").string(),
                     (theirs / "bun").string()});
  }
  hooks.find_bun = nullptr;  // the client's own lookup
  ScopedEnv home("HOME", (root / "home").string());
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.path);
    ScopedEnv bun_path("BUN_PATH", c.bun_path);
    Status started = start_this_computer(local, "this-computer", hooks);
    if (c.refused) {
      ASSERT_FALSE(started.ok()) << c.name;
      EXPECT_EQ(started.error(), untrusted_path_text(*c.refused)) << c.name;
      EXPECT_FALSE(this_computer_running(local)) << c.name;
    } else {
      ASSERT_TRUE(started.ok()) << c.name << ": " << started.error();
      EXPECT_TRUE(the_real_bun_runs(server_pid())) << c.name;
    }
    EXPECT_FALSE(fs::exists(marker)) << c.name;
    stop_this_computer(local);
  }
  if (geteuid() != 0) GTEST_SKIP() << "another account's Bun needs root to make";
}

// "Just me" from a home made under umask 002, as desktops with a group per user make it:
// ~/.bun, ~/.bun/bin, the Bun in it, ~/.local and ~/.local/share at 0775. Their group is the
// user's private one (root's as root), so the server starts with that Bun; one of them
// given a group with another member (nogroup as root) is refused with its name.
TEST_F(LocalServer, JustMeFromAHomeMadeUnderUmask002) {
  if (!is_owners_private_group(getegid(), geteuid())) GTEST_SKIP() << testing::NOT_A_PRIVATE_GROUP;
  const fs::path home = root / "home";
  const fs::path bun = home / ".bun" / "bin" / "bun";
  fs::create_directories(bun.parent_path());
  fs::copy_file(fs::canonical(BUN), bun);
  data = home / ".local" / "share" / "com.quorimtal.norv";
  fs::create_directories(data);
  ASSERT_EQ(chmod(data.c_str(), 0700), 0);  // as the client makes it
  for (const fs::path& path :
       {home / ".bun", bun.parent_path(), bun, home / ".local", home / ".local" / "share"})
    ASSERT_EQ(chmod(path.c_str(), 0775), 0) << path;
  hooks.runtime_dir = data / "this-computer" / "runtime";
  hooks.find_bun = nullptr;  // the client's own lookup
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv path("PATH", "/usr/bin:/bin");
  ScopedEnv bun_path("BUN_PATH", std::nullopt);
  struct Case {
    std::string name;
    std::optional<fs::path> shared;  // given a group with another member, and refused
  };
  std::vector<Case> cases = {{"as made", std::nullopt}};
  const bool shared_group = testing::shared_group().has_value();
  if (shared_group) {
    for (const fs::path& shared : {bun.parent_path(), bun, home / ".local" / "share"})
      cases.push_back({"a group with another member on " + shared.string(), shared});
  }
  for (const Case& c : cases) {
    if (c.shared) {
      ASSERT_TRUE(testing::let_shared_group_write(*c.shared)) << c.name;
    }
    Status started = start_this_computer(local, "this-computer", hooks);
    if (c.shared) {
      EXPECT_EQ(chown(c.shared->c_str(), static_cast<uid_t>(-1), getegid()), 0) << c.name;
      ASSERT_FALSE(started.ok()) << c.name;
      EXPECT_EQ(started.error(), untrusted_path_text(c.shared->string())) << c.name;
      EXPECT_FALSE(this_computer_running(local)) << c.name;
    } else {
      ASSERT_TRUE(started.ok()) << c.name << ": " << started.error();
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(server_pid()) + "/exe", ec), bun)
          << c.name;
    }
    stop_this_computer(local);
  }
  if (!shared_group) GTEST_SKIP() << testing::NO_SHARED_GROUP;
}

// mise and Volta put links named bun that point to one program, which picks the tool by
// the name it was started under. A shim that runs the real Bun only when started as "bun",
// linked as bun on PATH: the server starts, through the real Bun the shim runs.
TEST_F(LocalServer, ABunThroughAVersionManagersShimRuns) {
  auto shim = testing::build_bun_shim(root, BUN, testing::ShimRuns::in_its_place);
  if (!shim) GTEST_SKIP() << shim.error();

  hooks.find_bun = nullptr;  // the client's own lookup
  ScopedEnv home("HOME", (root / "home").string());
  ScopedEnv path("PATH", shim->link.parent_path().string() + ":/usr/bin:/bin");
  ScopedEnv bun_path("BUN_PATH", std::nullopt);
  Status started = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(the_real_bun_runs(server_pid()));
}

// The installed copy's `bun install` runs under the name Bun was found by as well: through
// a shim that runs Bun only as "bun", the copy is installed and the server starts.
TEST_F(LocalServer, TheInstalledCopyIsInstalledThroughAVersionManagersShim) {
  auto shim = testing::build_bun_shim(root, BUN, testing::ShimRuns::as_a_child);
  if (!shim) GTEST_SKIP() << shim.error();
  hooks.find_bun = [&] { return std::optional(FoundBun{shim->link, shim->program}); };
  const fs::path runtime = serve_from_a_resource_copy();
  Status started = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(read_whole_file(runtime / ".installed"), "0.0.12");
  EXPECT_EQ(server_record()["cwd"], (runtime / "apps" / "server").string());
  EXPECT_TRUE(the_real_bun_runs(server_pid()));
}

// A version manager's shim that runs Bun as a child of its own (and one whose child leaves
// its group and session with setsid): the client and its guards killed together (as
// `pkill -9 norv` does) leave that Bun serving the port. The next run's start ends it
// before it chooses a port, so the server listens at the port it had.
TEST_F(LocalServer, AServerAShimStartedOutlivesAKilledClientUntilTheNextStartWhichKeepsItsPort) {
  for (auto how : {testing::ShimRuns::as_a_child, testing::ShimRuns::as_a_child_apart}) {
    const char* name = testing::shim_name(how);
    testing::PrivateTempDir shim_folder;
    auto shim = testing::build_bun_shim(shim_folder.path(), BUN, how);
    if (!shim) GTEST_SKIP() << shim.error();
    hooks.find_bun = [&] { return std::optional(FoundBun{shim->link, shim->program}); };
    testing::KilledAtScopeEnd left;

    Local first;
    Status started = start_this_computer(first, "this-computer", hooks);
    ASSERT_TRUE(started.ok()) << name << ": " << started.error();
    const uint16_t port = load_config().local_port.value_or(0);
    std::shared_ptr<ServerProcess> held = first.child.get();
    ASSERT_TRUE(held) << name;
    const pid_t shim_pid = held->process.pid();
    const pid_t guard = held->process.guard_pid();
    held.reset();
    const pid_t bun = left.add(server_pid());
    ASSERT_NE(bun, shim_pid) << name << ": Bun runs below the shim";
    ASSERT_TRUE(the_real_bun_runs(bun)) << name;
    const std::string record = read_whole_file(server_record_path(data)).value_or("");

    // Killed: the shim dies with its guard, its Bun runs on. A killed client keeps its
    // record as it was (the first `Local`, which stands for it, lets its server go).
    ASSERT_EQ(::kill(guard, SIGKILL), 0) << name;
    ASSERT_TRUE(ended_soon(shim_pid)) << name << ": the shim";
    for (int i = 0; i < 250 && this_computer_running(first); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(this_computer_running(first)) << name << ": the server's end was not seen";
    ASSERT_TRUE(write_file_atomically(server_record_path(data), record, 0600).ok()) << name;
    ASSERT_TRUE(running_process(bun)) << name << ": nothing left to end: the test shows nothing";
    ASSERT_FALSE(loopback_listeners_on(port).empty()) << name << ": the leftover serves";

    Local next;
    started = start_this_computer(next, "this-computer", hooks);
    ASSERT_TRUE(started.ok()) << name << ": " << started.error();
    EXPECT_TRUE(ended_soon(bun)) << name << ": the leftover Bun";
    EXPECT_EQ(load_config().local_port, port) << name << ": the port it had";
    const pid_t again = left.add(server_pid());
    EXPECT_NE(again, bun) << name;
    EXPECT_TRUE(running_process(again)) << name;
    EXPECT_EQ(next.port.get(), port) << name;
    stop_this_computer(next);
    EXPECT_TRUE(ended_soon(again)) << name;
  }
}

// A client killed while its server ran left the server (our Bun, leading its own group here)
// and its record behind: the next start ends that server and everything in its process
// group before it starts another on the same database.
TEST_F(LocalServer, AServerLeftByAKilledClientIsEndedFirst) {
  testing::ShellJob leftover("sleep 60 & echo $!; exec '" + BUN.string() +
                             "' -e 'setInterval(() => {}, 1000)'");
  const pid_t grandchild = leftover.read_pid();  // both are ended by pid whatever happens
  ASSERT_GT(grandchild, 0) << "the leftover's grandchild did not start";
  bool runs_bun = false;
  for (int i = 0; i < 250 && !runs_bun; ++i, std::this_thread::sleep_for(20ms)) {
    std::error_code ec;
    runs_bun = fs::read_symlink("/proc/" + std::to_string(leftover.pid()) + "/exe", ec) ==
               fs::canonical(BUN);
  }
  ASSERT_TRUE(runs_bun) << "the leftover server did not start";
  fs::create_directories(data / "this-computer");
  ASSERT_TRUE(write_process_record(server_record_path(data), leftover.pid()).ok());

  Status started = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(ended_soon(leftover.pid())) << "the leftover server";
  EXPECT_TRUE(ended_soon(grandchild)) << "a process of the leftover's group";

  // The new server has its own record, which goes when it is stopped.
  int pid = server_pid();
  auto recorded = parse_process_record(read_whole_file(server_record_path(data)).value_or(""));
  ASSERT_TRUE(recorded) << "no record of the new server";
  EXPECT_EQ(recorded->pid, pid);
  auto stat = running_process(pid);
  ASSERT_TRUE(stat) << "the new server";
  EXPECT_EQ(recorded->group, stat->pgrp);
  stop_this_computer(local);
  EXPECT_FALSE(fs::exists(server_record_path(data)));
}

// Another account listens on [::] with IPV6_V6ONLY on the very port of our running server:
// it cannot take 127.0.0.1's connections, so nothing the client does with its own server
// changes. A start reuses it, a switch away and back keeps it, the main window signs in,
// requests and the event stream reach it through the gate, and a move fetches its export.
TEST_F(LocalServer, AnotherAccountsIpv6OnlyListenerBesideOurServerChangesNothing) {
  guard_connections();
  ASSERT_TRUE(start_this_computer(local, "this-computer", hooks).ok());
  const uint16_t port = local.port.get().value_or(0);
  const int pid = server_pid();
  const std::optional<std::string> key = local.key.get();
  ASSERT_TRUE(key.has_value());
  NobodysIpv6OnlyListener foreign(port);
  if (!foreign.why_not().empty()) GTEST_SKIP() << foreign.why_not();
  // /proc shows it on the port (the port choice would pass the port over).
  auto listeners = loopback_listeners_on(port);
  ASSERT_TRUE(std::any_of(listeners.begin(), listeners.end(), [](const ListeningSocket& l) {
    return l.uid == NobodysIpv6OnlyListener::NOBODY;
  })) << "the other account's listener is not in /proc";
  EXPECT_FALSE(loopback_port_is_free(port));

  EXPECT_TRUE(this_computer_serves(local, port));
  Status again = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(server_pid(), pid) << "the running server was not reused";
  EXPECT_EQ(local.key.get(), key);

  // The switch link: away to a server, then back to this computer.
  hooks.probe_server = [](const std::string& address) -> Result<Json> {
    return Json{{"server", address}};
  };
  ASSERT_TRUE(start_this_computer(local, "https://norv.example.com", hooks).ok());
  Status back = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(server_pid(), pid) << "the switch back did not keep the server";
  EXPECT_TRUE(process_alive(pid));
  EXPECT_EQ(load_config().local_port, port);

  EXPECT_EQ(main_window_address_now(), local_sign_in_address(port, *key));

  auto client = HttpClient::create(5s);
  ASSERT_TRUE(client.ok());
  auto health = (*client)->send({"GET", local_server_url(port) + "/health", {}, {}});
  ASSERT_TRUE(health.ok()) << health.error();
  EXPECT_TRUE(health->ok());
  // The fixture has no event stream: its handshake is declined, but by our server.
  auto target = parse_websocket_url("ws://127.0.0.1:" + std::to_string(port) + "/ws");
  ASSERT_TRUE(target.ok());
  WebSocketOptions options;
  options.handshake_time_limit = 5s;
  WebSocketClient socket;
  Status opened = socket.connect(*target, options);
  EXPECT_NE(opened.error().find("(HTTP 404)"), std::string::npos) << opened.error();

  Moving moving;
  MovingHooks move;
  std::vector<std::string> events, switches;
  move.cloud_url = "https://cloud.example";
  move.move_file_path = [this] { return std::optional<fs::path>(root / "move.json"); };
  move.webview_cookie_header = [&](const std::string&) -> Result<std::string> {
    return "norv_local=" + *key;
  };
  move.dispatch_page_event = [&](const std::string& name, const Json& detail) {
    events.push_back(name + " " + detail.dump());
  };
  move.start_this_computer = [&](const std::string& place) -> Status {
    switches.push_back(place);
    return {};
  };
  move.time_limit = 20s;
  move_to_cloud(moving, move, local_server_url(port), "team");
  EXPECT_EQ(events, std::vector<std::string>{});
  EXPECT_EQ(switches, std::vector<std::string>{"https://cloud.example"});
  EXPECT_EQ(read_whole_file(root / "move.json").value_or("").rfind("{\"format\": \"norv-move\"", 0),
            0u);
}

// Our server runs on but lets its port go, and another program takes the port: it is not our
// server's any more. A start does not reuse it (a new server starts elsewhere), the main
// window gets no sign-in address and no request reaches that program.
TEST_F(LocalServer, APortOurServerLetGoIsNotOursAnyMore) {
  setenv("FAKE_UNLISTEN_ON_USR2", "1", 1);
  guard_connections();
  ASSERT_TRUE(start_this_computer(local, "this-computer", hooks).ok());
  const uint16_t port = local.port.get().value_or(0);
  const int pid = server_pid();
  ASSERT_EQ(kill(pid, SIGUSR2), 0);
  bool let_go = false;
  for (int i = 0; i < 250 && !let_go; ++i, std::this_thread::sleep_for(20ms))
    let_go = loopback_listeners_on(port).empty();
  ASSERT_TRUE(let_go) << "the server kept listening";
  ForeignListener foreign(port);
  ASSERT_TRUE(this_computer_running(local));
  ASSERT_TRUE(process_alive(pid));

  EXPECT_FALSE(this_computer_serves(local, port));
  EXPECT_EQ(main_window_address_now(), std::nullopt) << "the key would go to another program";
  auto client = HttpClient::create(5s);
  ASSERT_TRUE(client.ok());
  auto state = (*client)->send({"GET", local_server_url(port) + "/api/state", {}, {}});
  ASSERT_FALSE(state.ok()) << "a request reached the other program";
  EXPECT_EQ(state.error(), STOPPED_RUNNING_TEXT);

  Status again = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(server_pid(), pid) << "the server that let its port go was reused";
  const std::optional<uint16_t> now = load_config().local_port;
  ASSERT_TRUE(now.has_value());
  EXPECT_NE(*now, port);
  EXPECT_TRUE(this_computer_serves(local, *now));
  EXPECT_EQ(main_window_address_now(), local_sign_in_address(*now, local.key.get().value_or("")));
  EXPECT_EQ(foreign.received_once_settled(), "");
}

// A server that takes each health request and never answers gets no more than the health
// wait, however long one request may take: each is cut to what is left of the wait.
TEST_F(LocalServer, AHealthRequestGetsNoMoreThanWhatIsLeftOfTheWait) {
  setenv("FAKE_HEALTH_NEVER", "1", 1);
  hooks.health_wait = 1s;
  hooks.health_request_limit = std::chrono::hours(1);
  auto started = testing::finish_within<Status>(
      15s, [this] { return start_this_computer(local, "this-computer", hooks); },
      [this] { stop_this_computer(local); });
  ASSERT_TRUE(started.has_value()) << "the start still waited for a health answer after 15 s";
  EXPECT_EQ(started->error(), NOT_IN_TIME_TEXT);
  EXPECT_FALSE(this_computer_running(local));
}

// A `Local` that goes first ends the task that watches its server, and waits for it: the
// task never uses it afterwards, whether the server ended by itself or still runs.
TEST_F(LocalServer, ALocalThatGoesEndsTheWatchOfItsServer) {
  // 1: the end of the server was reported and the report is under way; 2: it is done.
  auto report = std::make_shared<std::atomic<int>>(0);
  hooks.server_stopped = [report](uint16_t) {
    *report = 1;
    std::this_thread::sleep_for(300ms);
    *report = 2;
  };
  auto own = std::make_unique<Local>();
  ASSERT_TRUE(start_this_computer(*own, "this-computer", hooks).ok());
  kill(server_pid(), SIGKILL);
  for (int i = 0; i < 250 && *report == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(*report, 1) << "the end of the server was not seen";
  own.reset();
  EXPECT_EQ(*report, 2) << "the watch outlived its Local";

  // Still running: the watch is woken and ends, and the server goes with the Local,
  // unreported.
  *report = 0;
  own = std::make_unique<Local>();
  ASSERT_TRUE(start_this_computer(*own, "this-computer", hooks).ok());
  const int pid = server_pid();
  auto gone = testing::finish_within<bool>(10s, [&own] {
    own.reset();
    return true;
  });
  ASSERT_TRUE(gone.has_value()) << "the Local waited for a watch that was never woken";
  EXPECT_TRUE(gone_soon(pid));
  EXPECT_EQ(*report, 0) << "a server ended with its Local was reported as stopping by itself";
}

// Another account listens with IPV6_V6ONLY on [::1] or [::] of our running server's port,
// which 127.0.0.1 still reaches: each request and event stream the client sends to [::1] of
// the port is judged on the connection it made, so it is refused, and that listener hears
// nothing, the cookie least of all. The same goes for localhost: the client's resolver may
// name ::1 first (then it is refused) or only 127.0.0.1 (then it reaches our server).
TEST_F(LocalServer, AnotherAccountsIpv6OnlyListenerHearsNothingSentToIpv6Loopback) {
  guard_connections();
  ASSERT_TRUE(start_this_computer(local, "this-computer", hooks).ok());
  const uint16_t port = local.port.get().value_or(0);
  const std::string cookie = "norv_local=" + local.key.get().value_or("");
  auto client = HttpClient::create(2s);
  ASSERT_TRUE(client.ok());
  struct Bound {
    const char* name;
    in6_addr address;
  };
  for (const Bound& bound : {Bound{"[::1]", in6addr_loopback}, Bound{"[::]", in6addr_any}}) {
    NobodysIpv6OnlyListener foreign(port, bound.address);
    if (!foreign.why_not().empty()) GTEST_SKIP() << foreign.why_not();
    // A connection to 127.0.0.1 of the port still reaches our server.
    ASSERT_TRUE(this_computer_serves(local, port)) << bound.name;
    for (const std::string host : {"[::1]", "localhost"}) {
      const std::string where = std::string("listener on ") + bound.name + ", request to " + host;
      const bool must_refuse = host == "[::1]";
      const std::string base = host + ":" + std::to_string(port);
      auto health =
          (*client)->send({"GET", "http://" + base + "/health", {{"cookie", cookie}}, {}});
      if (must_refuse || !health.ok()) {
        EXPECT_EQ(health.ok() ? std::string("answered") : health.error(), STOPPED_RUNNING_TEXT)
            << where;
      } else {
        EXPECT_TRUE(health->ok()) << where;
      }
      auto target = parse_websocket_url("ws://" + base + "/ws");
      ASSERT_TRUE(target.ok()) << where;
      WebSocketOptions options;
      options.headers = {{"cookie", cookie}};
      options.handshake_time_limit = 2s;
      WebSocketClient socket;
      Status opened = socket.connect(*target, options);
      const std::string outcome = opened.ok() ? std::string("opened") : opened.error();
      // The fixture has no event stream: our server declines the handshake.
      if (must_refuse || outcome.find("(HTTP 404)") == std::string::npos) {
        EXPECT_EQ(outcome, STOPPED_RUNNING_TEXT) << where;
      }
    }
    std::this_thread::sleep_for(200ms);  // what was sent has arrived by now
    EXPECT_EQ(foreign.heard(), "") << "the listener on " << bound.name << " heard a request";
  }
}

// Bun installs in the installed copy and reads package.json and bunfig.toml from every
// folder above it: in a sticky folder that anyone may write (as /tmp), another account's
// files there would steer the install. A data folder there, even one of the user's own, is
// refused before anything is copied into it or Bun runs at all.
TEST_F(LocalServer, AnInstalledCopyUnderAStickyFolderAnyoneMayWriteIsNeitherCopiedNorInstalled) {
  const fs::path shared = root / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  data = shared / "data";
  fs::create_directories(data);
  ASSERT_EQ(chmod(data.c_str(), 0700), 0);
  const fs::path runtime = data / "this-computer" / "runtime";
  hooks.runtime_dir = runtime;
  const fs::path resource = root / "resources";
  ASSERT_TRUE(copy_dir_all(FIXTURE, resource / "server").ok());
  hooks.folders = {std::nullopt, resource, std::nullopt};
  // Bun through a script that notes each run (the install first of all).
  const fs::path runs = root / "bun-runs";
  fs::create_directory(root / "bin");
  const fs::path bun = root / "bin" / "bun";
  std::ofstream(bun) << "#!/bin/sh\necho \"$@\" >> '" << runs.string() << "'\nexec '"
                     << fs::canonical(BUN).string() << "' \"$@\"\n";
  fs::permissions(bun, fs::perms::owner_all);
  hooks.find_bun = [bun] { return std::optional(FoundBun{bun, bun}); };

  Status started = start_this_computer(local, "this-computer", hooks);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Norv won't use " + shared.string() +
                                 ": it must belong to you and no one else may change it.");
  EXPECT_FALSE(fs::exists(runtime)) << "the server was copied under the shared folder";
  EXPECT_EQ(read_whole_file(runs).value_or(""), "") << "Bun ran";
  EXPECT_FALSE(this_computer_running(local));

  // The same data folder elsewhere gets its copy, installed once.
  fs::rename(data, root / "data-elsewhere");
  data = root / "data-elsewhere";
  hooks.runtime_dir = data / "this-computer" / "runtime";
  started = start_this_computer(local, "this-computer", hooks);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(read_whole_file(*hooks.runtime_dir / INSTALLED_MARKER).value_or(""), "0.0.12");
  EXPECT_EQ(read_whole_file(runs).value_or("").rfind("install ", 0), 0u) << "Bun installed first";
}
}  // namespace
}  // namespace norv
