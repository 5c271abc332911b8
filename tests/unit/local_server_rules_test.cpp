// This computer's server: the rules that need no process: the port, the server folder,
// the copy, the variables, the health wait and the settings change.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "base/atomic_file.h"
#include "local/copy_dir_all.h"
#include "local/local_port.h"
#include "local/local_state.h"
#include "local/server_env.h"
#include "local/server_folder.h"
#include "local/start_this_computer.h"
#include "private_temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Bun installs and runs in the installed copy, which is refused below a folder that others
// may write (/tmp): these folders lie where only their owner may open them.
struct TempFolder {
  // dir is declared first so the private folder exists before path copies its location; swapping
  // the members would read an unmade dir.
  testing::PrivateTempDir dir;
  fs::path path = dir.path();
};

// Missing parent folders are made first, so tests can name deep paths directly. The text is
// written without an added newline.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(LocalPort, ChoosesSavedThenPreferredThenSystem) {
  struct Case {
    const char* name;
    std::optional<uint16_t> saved;
    std::set<uint16_t> taken;
    std::optional<uint16_t> system;
    uint16_t want;
  };
  std::set<uint16_t> all_preferred;
  // The cases show the preferred range runs from 47310 to 47359, fifty ports in all.
  for (int p = FIRST_PREFERRED_PORT; p <= LAST_PREFERRED_PORT; ++p)
    all_preferred.insert(static_cast<uint16_t>(p));
  std::set<uint16_t> all_but_last = all_preferred;
  all_but_last.erase(LAST_PREFERRED_PORT);
  std::set<uint16_t> saved_and_all = all_preferred;
  saved_and_all.insert(50000);
  // The saved port wins when it is nonzero and probes free. Next comes the first free preferred
  // port, then the system's pick. If nothing is free and the system gives no port, the first
  // preferred port is returned anyway.
  const Case cases[] = {
      {"nothing saved", std::nullopt, {}, 40000, 47310},
      {"saved and free", 50000, {}, 40000, 50000},
      {"saved inside the range and free", 47333, {}, 40000, 47333},
      {"saved but taken", 50000, {50000}, 40000, 47310},
      {"saved taken, first preferred taken", 50000, {50000, 47310}, 40000, 47311},
      {"only the last preferred is free", std::nullopt, all_but_last, 40000, 47359},
      {"all preferred taken", std::nullopt, all_preferred, 40000, 40000},
      {"saved and all preferred taken", 50000, saved_and_all, 40001, 40001},
      {"no system port either", std::nullopt, all_preferred, std::nullopt, 47310},
      {"a saved 0 is no port", 0, {}, 40000, 47310},
  };
  for (const Case& c : cases) {
    int probes = 0;
    // Probes are counted because the saved port plus fifty preferred ports allow at most 51
    // checks.
    PortProbes ports{[&](uint16_t p) {
                       ++probes;
                       return !c.taken.count(p);
                     },
                     [&] { return c.system; }};
    EXPECT_EQ(choose_local_port(c.saved, ports), c.want) << c.name;
    EXPECT_LE(probes, 51) << c.name;
  }
}

TEST(LocalPort, RealListenersCount) {
  auto port = loopback_system_port();
  ASSERT_TRUE(port.has_value());
  // The system's pick is probed again here, which only succeeds if the listener that held it has
  // been closed.
  EXPECT_TRUE(loopback_port_is_free(*port));  // the probe's own listener is closed again
}

// The system picks a port for 127.0.0.1 alone: one that a listener holds on [::] with
// IPV6_V6ONLY gets through its bind, and is passed over all the same.
TEST(LocalPort, ASystemPortHeldOnTheOtherFamilyIsPassedOver) {
  // fd stays open until the end of the test so the port stays held on the IPv6 side throughout.
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) GTEST_SKIP() << "no IPv6 here";
  int on = 1;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  socklen_t size = sizeof address;
  // The address is all zeros, so the bind asks the system for any port and getsockname reads back
  // which one it chose. Any failing step skips the test rather than failing it.
  if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    GTEST_SKIP() << "no IPv6-only listener could be held here";
  }
  const uint16_t held = ntohs(address.sin6_port);
  int picks = 0;
  std::optional<uint16_t> other;
  // The first two picks return the held port. From the third on, a real free loopback port is
  // bound and remembered so the result can be compared with it.
  auto pick = [&]() -> std::optional<uint16_t> {
    if (++picks <= 2) return held;  // as the system may pick
    other = bind_any_loopback_port();
    return other;
  };
  std::optional<uint16_t> port = loopback_system_port(pick);
  // Three or more picks show the chooser tried again past both answers of the held port.
  EXPECT_GE(picks, 3);
  EXPECT_NE(port, held);
  EXPECT_EQ(port, other);
  // Always the held one: none.
  EXPECT_EQ(loopback_system_port([&] { return std::optional<uint16_t>(held); }), std::nullopt);
  close(fd);
}

TEST(OwnPagePorts, EveryPortOfOursAndTheCurrentServersWhenItRunsHere) {
  struct Case {
    std::set<uint16_t> guarded;
    std::optional<std::string> current;
    std::set<uint16_t> own;
  };
  const Case cases[] = {
      {{47310}, "http://127.0.0.1:47310", {47310}},
      {{47310, 47311}, std::nullopt, {47310, 47311}},
      {{47310}, "http://localhost:8080", {47310, 8080}},
      {{}, "http://[::1]:9000", {9000}},
      {{}, "http://127.0.0.1", {80}},
      {{47310}, "https://norv.example", {47310}},
      {{}, "https://norv.example:47310", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(own_page_ports(c.guarded, c.current), c.own) << c.current.value_or("none");
}

// The candidates are the environment folder, the resource folder and the source tree. The
// environment folder is taken without checking that it exists. The installed copy under resources
// wins only once its apps/server/src holds index.ts, and then it wins over the source tree.
// Otherwise the source tree is used.
TEST(ServerFolder, FirstMatchWins) {
  TempFolder temp;
  fs::path resource = temp.path / "resources";
  fs::path source = temp.path / "source" / "apps" / "server";
  fs::create_directories(source);

  auto env_first = choose_server_folder({"/somewhere/that/need/not/exist", resource, source});
  ASSERT_TRUE(env_first.ok());
  EXPECT_EQ(env_first->kind, ServerFolderKind::environment);
  EXPECT_EQ(env_first->folder, "/somewhere/that/need/not/exist");

  // No index.ts in the resource folder: the build-time source folder, made canonical.
  fs::create_directories(resource / "server" / "apps" / "server" / "src");
  // The '..' in the path shows the source folder comes back canonical, equal to the real folder.
  auto source_next = choose_server_folder(
      {std::nullopt, resource, temp.path / "source" / "apps" / ".." / "apps" / "server"});
  ASSERT_TRUE(source_next.ok());
  EXPECT_EQ(source_next->kind, ServerFolderKind::source_tree);
  EXPECT_EQ(source_next->folder, fs::canonical(source));

  write(resource / "server" / "apps" / "server" / "src" / "index.ts", "");
  auto installed = choose_server_folder({std::nullopt, resource, source});
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ(installed->kind, ServerFolderKind::installed_copy);
  EXPECT_EQ(installed->folder, resource / "server");

  // With no environment folder, no resource folder and a missing source tree, the user is told to
  // reinstall.
  auto none = choose_server_folder({std::nullopt, std::nullopt, temp.path / "missing"});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Norv's server isn't in this app. Reinstall Norv and try again.");
}

TEST(InstalledCopy, AMatchingMarkerIsReadyWithoutInstalling) {
  TempFolder temp;
  // A marker that holds exactly the version means nothing is installed, so a bun path that does
  // not exist is never run. The result is the server folder inside the runtime copy.
  write(temp.path / "runtime" / ".installed", "0.0.12");
  InstallInputs inputs{temp.path / "runtime", temp.path / "nowhere", "0.0.12",
                       FoundBun{"/nonexistent/bun", "/nonexistent/bun"}};
  auto ready = prepare_installed_copy(inputs);
  ASSERT_TRUE(ready.ok()) << ready.error();
  EXPECT_EQ(*ready, temp.path / "runtime" / "apps" / "server");
}

TEST(InstalledCopy, FailuresBeforeTheInstall) {
  TempFolder temp;
  // A missing data folder fails with its own message, even with a bun that would succeed.
  InstallInputs no_data{std::nullopt, temp.path, "0.0.12", FoundBun{"/bin/true", "/bin/true"}};
  EXPECT_EQ(prepare_installed_copy(no_data).error(), "No data folder for Norv");

  // A marker with a line feed does not match: the copy is rebuilt (and here the source is
  // missing).
  write(temp.path / "runtime" / ".installed", "0.0.12\n");
  write(temp.path / "runtime" / "stale.txt", "old");
  InstallInputs missing{temp.path / "runtime", temp.path / "no-such-server", "0.0.12",
                        FoundBun{"/bin/true", "/bin/true"}};
  auto failed = prepare_installed_copy(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Couldn't set Norv up on this computer: ", 0), 0u)
      << failed.error();
  // The stale copy is removed before the copy is tried, so a failed copy leaves nothing old
  // behind.
  EXPECT_FALSE(fs::exists(temp.path / "runtime" / "stale.txt"));
}

TEST(InstalledCopy, AFailedInstallLeavesNoMarker) {
  TempFolder temp;
  write(temp.path / "server" / "apps" / "server" / "src" / "index.ts", "");
  InstallInputs inputs{temp.path / "runtime", temp.path / "server", "0.0.12",
                       FoundBun{"/bin/false", "/bin/false"}};
  auto failed = prepare_installed_copy(inputs);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "Norv couldn't download what it needs. Check the internet connection and try again.");
  // The copied source shows that copying finished; only the install failed, and so no marker was
  // written.
  EXPECT_TRUE(fs::exists(temp.path / "runtime" / "apps" / "server" / "src" / "index.ts"));
  EXPECT_FALSE(fs::exists(temp.path / "runtime" / ".installed"));

  // /bin/true stands in for an install that succeeds: the marker holds the version exactly.
  inputs.bun = {"/bin/true", "/bin/true"};
  auto ready = prepare_installed_copy(inputs);
  ASSERT_TRUE(ready.ok()) << ready.error();
  EXPECT_EQ(read_whole_file(temp.path / "runtime" / ".installed"), "0.0.12");
}

TEST(InstalledCopy, AnInstallOverItsTimeLimitNamesTheLimit) {
  TempFolder temp;
  write(temp.path / "server" / "x", "");
  // The script replaces itself with a 30-second sleep, so only the one-second limit can end the
  // wait. The error names that limit through time_limit_text.
  write(temp.path / "sleepy", "#!/bin/sh\nexec sleep 30\n");
  chmod((temp.path / "sleepy").c_str(), 0755);
  InstallInputs inputs{temp.path / "runtime", temp.path / "server", "0.0.12",
                       FoundBun{temp.path / "sleepy", temp.path / "sleepy"},
                       std::chrono::seconds(1)};
  auto failed = prepare_installed_copy(inputs);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "Norv couldn't download what it needs within 1 second. Check the internet connection "
            "and try again.");
}

TEST(InstalledCopy, TimeLimitTexts) {
  using namespace std::chrono;
  // A whole number of minutes reads as minutes, singular for one. Anything else reads as seconds,
  // so 90 s stays "90 seconds".
  EXPECT_EQ(time_limit_text(minutes(10)), "10 minutes");
  EXPECT_EQ(time_limit_text(minutes(1)), "1 minute");
  EXPECT_EQ(time_limit_text(seconds(90)), "90 seconds");
}

TEST(CopyDirAll, CopiesTreesFollowingFileLinksAndKeepingModes) {
  TempFolder temp;
  fs::path from = temp.path / "from";
  write(from / "a.txt", "alpha");
  write(from / "sub" / "deeper" / "b.txt", "beta");
  write(temp.path / "outside.txt", "linked");
  // The link is followed: the copy gets a regular file holding the target's text instead of a
  // link.
  fs::create_symlink(temp.path / "outside.txt", from / "link.txt");
  chmod((from / "a.txt").c_str(), 0750);
  write(from / "shared.txt", "everyone's");
  chmod((from / "shared.txt").c_str(), 0666);

  ASSERT_TRUE(copy_dir_all(from, temp.path / "to" / "nested").ok());
  fs::path to = temp.path / "to" / "nested";
  EXPECT_EQ(read_whole_file(to / "a.txt"), "alpha");
  EXPECT_EQ(read_whole_file(to / "sub" / "deeper" / "b.txt"), "beta");
  EXPECT_FALSE(fs::is_symlink(to / "link.txt"));
  EXPECT_EQ(read_whole_file(to / "link.txt"), "linked");
  // File modes are kept apart from write access for group and others, which is removed: 0750 stays
  // 0750 and 0666 becomes 0644.
  EXPECT_EQ(fs::status(to / "a.txt").permissions() & fs::perms::all, fs::perms(0750));
  // The copy is the user's alone: nobody else may write to it.
  EXPECT_EQ(fs::status(to / "shared.txt").permissions() & fs::perms::all, fs::perms(0644));
}

// Under a mask that lets the group write (as with per-user groups), the copy and the
// folders made for it still give nobody else write access.
TEST(CopyDirAll, NewFoldersAreTheUsersAloneWhateverTheMask) {
  TempFolder temp;
  write(temp.path / "from" / "sub" / "a.txt", "alpha");
  // A mask of 002 would leave new folders writable by their group. The old mask is restored right
  // after the copy so it reaches no other test.
  mode_t old_mask = umask(002);
  Status copied =
      copy_dir_all(temp.path / "from", temp.path / "data" / "this-computer" / "runtime");
  umask(old_mask);
  ASSERT_TRUE(copied.ok()) << copied.error();
  // Every folder made on the way is checked, from data down to the copied sub folder, not just the
  // last one.
  for (fs::path folder : {temp.path / "data", temp.path / "data" / "this-computer",
                          temp.path / "data" / "this-computer" / "runtime",
                          temp.path / "data" / "this-computer" / "runtime" / "sub"}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
  }
}

TEST(CopyDirAll, ALinkToAFolderFails) {
  TempFolder temp;
  fs::path from = temp.path / "from";
  fs::create_directories(temp.path / "folder");
  write(from / "a.txt", "alpha");
  // A link to a folder is not followed, and the whole copy fails with the error text checked
  // below.
  fs::create_directory_symlink(temp.path / "folder", from / "folder-link");
  Status copied = copy_dir_all(from, temp.path / "to");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(),
            "the source path is neither a regular file nor a symlink to a regular file");
}

TEST(ServerEnv, UserName) {
  // The first name is used whenever it is valid UTF-8, even when it is empty. A null or non-UTF-8
  // first name falls back to the second under the same rule, and if both fail the name is "You".
  EXPECT_EQ(local_user_name_from("ada", "bob"), "ada");
  EXPECT_EQ(local_user_name_from("", "bob"), "");
  EXPECT_EQ(local_user_name_from(nullptr, "bob"), "bob");
  EXPECT_EQ(local_user_name_from("\xff", "bob"), "bob");
  EXPECT_EQ(local_user_name_from(nullptr, nullptr), "You");
  EXPECT_EQ(local_user_name_from("\xff", "\xfe"), "You");
}

TEST(ServerEnv, TheEightVariablesInOrder) {
  EnvList env =
      server_environment("/data/com.quorimtal.norv", "k3y", "Ada", 47311, "/usr/bin:/bin");
  EnvList want = {
      {"NORV_LOCAL_DB", "/data/com.quorimtal.norv/this-computer/database"},
      {"NORV_DATA_DIR", "/data/com.quorimtal.norv/this-computer/files"},
      {"NORV_LOCAL_KEY", "k3y"},
      {"NORV_LOCAL_NAME", "Ada"},
      {"NORV_URL", "http://127.0.0.1:47311"},
      {"HOST", "127.0.0.1"},
      {"PORT", "47311"},
      {"PATH", "/usr/bin:/bin"},
  };
  EXPECT_EQ(env, want);
  // Bytes in a path that are not UTF-8 become U+FFFD, whose UTF-8 encoding is EF BF BD.
  EXPECT_EQ(path_text(fs::path("/data/bad\xff/x")), "/data/bad\xef\xbf\xbd/x");
  // The key is placed in the query exactly as given.
  EXPECT_EQ(local_sign_in_address(47311, "k3y"), "http://127.0.0.1:47311/api/auth/local?key=k3y");
}

TEST(HealthWait, CountsOnlyOurOwnListener) {
  struct Case {
    const char* name;
    std::vector<PortOwner> owners;           // who listens at each try; the last one repeats
    int answer_from;                         // our server answers health from this try on, -1 never
    int stopped_at;                          // the try after which our process is gone, -1 never
    std::chrono::milliseconds request_cost;  // what each health request takes
    HealthOutcome want;
    int want_tries;
    int want_health_asks;
  };
  using O = PortOwner;
  using std::chrono::milliseconds;
  // The probe runs on a fake clock: each pause adds 25 ms and each health request adds its cost,
  // capped by the time left.
  constexpr milliseconds PAUSE{25}, FREE{0};
  // whole_wait is how many 25 ms pauses fit in LOCAL_HEALTH_WAIT, which is the try count when
  // health never answers for free.
  const int whole_wait = static_cast<int>(milliseconds(LOCAL_HEALTH_WAIT) / PAUSE);
  const Case cases[] = {
      {"answers at once", {O::ours}, 0, -1, FREE, HealthOutcome::up, 1, 1},
      {"binds on the third try, then answers",
       {O::nobody, O::nobody, O::ours},
       0,
       -1,
       FREE,
       HealthOutcome::up,
       3,
       1},
      {"answers on the fifth try", {O::ours}, 4, -1, FREE, HealthOutcome::up, 5, 5},
      {"exits before answering", {O::nobody}, -1, 2, FREE, HealthOutcome::stopped, 3, 0},
      {"never answers", {O::ours}, -1, -1, FREE, HealthOutcome::timed_out, whole_wait, whole_wait},
      // A server that takes each request to its limit still gets no more than the wait.
      {"each request takes 2 s",
       {O::ours},
       -1,
       -1,
       milliseconds(2'000) - PAUSE,
       HealthOutcome::timed_out,
       15,
       15},
      // Another program holds the port: it is never asked, whatever it would answer.
      {"someone else listens", {O::someone_else}, 0, -1, FREE, HealthOutcome::port_taken, 1, 0},
      {"someone else binds before us",
       {O::nobody, O::someone_else},
       0,
       1,
       FREE,
       HealthOutcome::port_taken,
       2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int tries = 0, asks = 0;
    std::chrono::steady_clock::time_point clock{};
    HealthProbe probe;
    probe.now = [&] { return clock; };
    probe.owner = [&] {
      // Each call of owner counts one try; once the list runs out, its last owner repeats.
      size_t at = static_cast<size_t>(tries++);
      return c.owners[std::min(at, c.owners.size() - 1)];
    };
    probe.healthy = [&](milliseconds time_left) {
      ++asks;
      EXPECT_GT(time_left.count(), 0);
      // In the slow case each try costs 1975 ms plus the 25 ms pause, 2 s in all, so the wait runs
      // out after fifteen tries. The cap by time_left keeps a request from running past the wait.
      clock += std::min(c.request_cost, time_left);
      // tries - 1 is the current try's index, because owner has already counted it.
      return c.answer_from >= 0 && tries - 1 >= c.answer_from;
    };
    probe.running = [&] { return c.stopped_at < 0 || tries - 1 < c.stopped_at; };
    probe.pause = [&] { clock += PAUSE; };
    // Another program on the port ends the wait at once with no health request, and a process that
    // has exited ends it as stopped, also without asking. Only while our server holds the port is
    // health asked once per try, until it answers or the time is used up.
    EXPECT_EQ(wait_for_health(LOCAL_HEALTH_WAIT, probe), c.want);
    EXPECT_EQ(tries, c.want_tries);
    EXPECT_EQ(asks, c.want_health_asks);
    // The fake clock may pass the wait by at most one pause.
    EXPECT_LE(clock - std::chrono::steady_clock::time_point{}, LOCAL_HEALTH_WAIT + PAUSE);
  }
}

TEST(ThisComputerSettings, PreviousServerGoesToHistoryOnce) {
  Config config;
  config.server = "https://norv.example.com";
  // A real server address moves into servers when this computer is chosen, and true reports that
  // the config changed.
  EXPECT_TRUE(choose_this_computer_in_config(config, 47310));
  EXPECT_EQ(config.server, "this-computer");
  EXPECT_EQ(config.local_port, 47310);
  EXPECT_EQ(config.servers, (std::vector<std::string>{"https://norv.example.com"}));

  // Again on the same port: nothing changes and this-computer never joins the history.
  EXPECT_FALSE(choose_this_computer_in_config(config, 47310));
  EXPECT_EQ(config.servers.size(), 1u);
  // A new port is a change, but the server is already this-computer, so the history does not grow.
  EXPECT_TRUE(choose_this_computer_in_config(config, 47311));
  EXPECT_EQ(config.servers.size(), 1u);

  Config listed;
  listed.server = "https://a.example";
  listed.servers = {"https://a.example"};
  // An address already in servers is not added a second time.
  choose_this_computer_in_config(listed, 47310);
  EXPECT_EQ(listed.servers, (std::vector<std::string>{"https://a.example"}));
}

}  // namespace
}  // namespace norv
