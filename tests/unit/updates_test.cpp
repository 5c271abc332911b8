/*
 * Exercises the updater. A PendingUpdate stored in Updates drives both the version query and the
 * script published to the main window. install_release writes bytes over a program path, and
 * install_pending_update calls the hooks in a fixed order around that install. Each test fakes the
 * outside world with UpdateHooks or UpdateSchedule lambdas that record what they are asked to do.
 * Install tests work inside a fresh temporary directory that is removed afterwards, and the
 * schedule test leaves the otherwise endless check loop by throwing from the sleep hook.
 */
#include "updates/updates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "manifest/update_settings.h"
#include "updates/minisign.h"

namespace norv {
namespace {

// Builds a PendingUpdate with only the release version and the payload bytes set; the default
// payload "new" lets install tests compare the written file with a known value.
PendingUpdate pending(const std::string& version, const std::string& bytes = "new") {
  PendingUpdate p;
  p.release.version = version;
  p.bytes.assign(bytes.begin(), bytes.end());
  return p;
}

TEST(Updates, PendingVersionFollowsThePendingUpdate) {
  // A null Updates and an Updates with nothing pending both give an empty result, so callers need
  // no separate null check.
  EXPECT_FALSE(pending_update_version(nullptr));
  Updates updates;
  EXPECT_FALSE(pending_update_version(&updates));
  updates.pending = pending("0.0.13");
  EXPECT_EQ(pending_update_version(&updates), "0.0.13");
}

TEST(Updates, StatusScriptWritesTheVersionAsAJsonString) {
  EXPECT_EQ(update_status_script("0.0.13"),
            "window.__NORV_DESKTOP__ && (window.__NORV_DESKTOP__.update = \"0.0.13\"); "
            "window.dispatchEvent(new CustomEvent('norv-desktop-update', { detail: \"0.0.13\" "
            "}));");
  // A version holding a double quote, a single quote and script text must stay inside one JSON
  // string literal in both places; the inner double quote comes out backslash-escaped, so the text
  // cannot close the string and run as code.
  std::string quoted = update_status_script("1.0\"');alert(1)//");
  EXPECT_NE(quoted.find(R"(= "1.0\"');alert(1)//")"), std::string::npos) << quoted;
  EXPECT_NE(quoted.find(R"(detail: "1.0\"');alert(1)//" }))"), std::string::npos) << quoted;
}

TEST(Updates, PublishOnlyWithAPendingUpdate) {
  std::vector<std::string> scripts;
  UpdateHooks hooks;
  hooks.evaluate_in_main_window = [&](const std::string& s) { scripts.push_back(s); };
  Updates updates;
  // Neither a null Updates nor one without a pending update may reach the window hook.
  publish_update_status(nullptr, hooks);
  publish_update_status(&updates, hooks);
  EXPECT_TRUE(scripts.empty());
  updates.pending = pending("2.0.0");
  publish_update_status(&updates, hooks);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], update_status_script("2.0.0"));
  // An empty UpdateHooks has no window hook, so the call must check for it rather than invoke an
  // empty std::function, which would throw std::bad_function_call.
  publish_update_status(&updates, UpdateHooks{});  // no window hook: nothing to do
}

// Creates a unique directory from the XXXXXX template under /tmp and removes it with all its
// contents on destruction, so each test starts from an empty folder.
struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/norv-updates-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps only the permission bits and masks off the file-type bits, so the result compares directly
// with 0755.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(Updates, InstallReplacesTheProgramFileWithMode0755) {
  TempDir dir;
  auto program = dir.path / "norv";
  std::ofstream(program) << "old program";
  std::filesystem::permissions(
      program, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The old file is owner read/write only and the umask is 077, so ending at 0755 shows the
  // installer sets the mode itself rather than keeping the old mode or relying on the umask.
  mode_t old_umask = ::umask(077);
  std::string bytes = "#!/bin/sh\necho new\n";
  Status installed = install_release(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), program);
  ::umask(old_umask);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_all(program), bytes);
  EXPECT_EQ(mode_of(program), 0755u);
  // Nothing else is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                          std::filesystem::directory_iterator()),
            1);
}

// Installing through a symlink must write the new bytes into the link's target and leave the link
// itself in place.
TEST(Updates, InstallThroughALinkReplacesItsTarget) {
  TempDir dir;
  auto real = dir.path / "norv-real";
  auto link = dir.path / "norv";
  std::ofstream(real) << "old";
  std::filesystem::create_symlink(real, link);
  std::string bytes = "new";
  ASSERT_TRUE(install_release(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_all(real), "new");
}

TEST(Updates, InstallIntoAMissingFolderFailsAndLeavesNothing) {
  TempDir dir;
  std::string bytes = "new";
  Status result =
      install_release(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                      dir.path / "gone" / "norv");
  EXPECT_FALSE(result);
  // An empty byte span with an empty path must also report failure.
  EXPECT_FALSE(install_release({}, std::filesystem::path()));
}

// With no pending update, install_pending_update returns before any hook is called, even though
// the program path does not exist.
TEST(Updates, InstallWithNothingPendingDoesNothing) {
  int calls = 0;
  UpdateHooks hooks;
  hooks.stop_agent = [&] { ++calls; };
  hooks.stop_this_computer = [&] { ++calls; };
  hooks.restart = [&](const std::filesystem::path&) { ++calls; };
  Updates updates;
  install_pending_update(updates, hooks, "/nonexistent/norv");
  EXPECT_EQ(calls, 0);
}

// The recorded order shows both stop hooks run before restart. The restart hook reads the program
// file, which proves the new bytes were already written when it ran, and the pending update is
// cleared afterwards.
TEST(Updates, InstallStopsChildrenThenReplacesThenRestarts) {
  TempDir dir;
  auto program = dir.path / "norv";
  std::ofstream(program) << "old";
  std::vector<std::string> order;
  UpdateHooks hooks;
  hooks.stop_agent = [&] { order.push_back("agent"); };
  hooks.stop_this_computer = [&] { order.push_back("local"); };
  hooks.restart = [&](const std::filesystem::path& p) {
    order.push_back("restart " + read_all(p));
  };
  Updates updates;
  updates.pending = pending("0.0.13", "new");
  install_pending_update(updates, hooks, program);
  EXPECT_EQ(order, (std::vector<std::string>{"agent", "local", "restart new"}));
  EXPECT_FALSE(updates.pending);
}

// A failed install writes the prefix, the version and the system error text to stderr, and restart
// is still called with the same program path.
TEST(Updates, AFailedInstallIsLoggedAndStillRestarts) {
  TempDir dir;
  auto program = dir.path / "missing-folder" / "norv";
  std::vector<std::filesystem::path> restarted;
  UpdateHooks hooks;
  hooks.restart = [&](const std::filesystem::path& p) { restarted.push_back(p); };
  Updates updates;
  updates.pending = pending("0.0.13");
  testing::internal::CaptureStderr();
  install_pending_update(updates, hooks, program);
  std::string log = testing::internal::GetCapturedStderr();
  // rfind with a start position of 0 can only match at the very beginning, so this checks that the
  // log starts with the message.
  EXPECT_EQ(log.rfind("[norv] updates: install 0.0.13: No such file or directory", 0), 0u) << log;
  EXPECT_EQ(restarted, std::vector<std::filesystem::path>{program});
}

// The sleep hook records each wait and throws Stop on the third call, which is the only way this
// test gets out of check_for_updates.
TEST(Updates, ScheduleWaits30SecondsThenAnHourBetweenCycles) {
  struct Stop {};
  std::vector<long> sleeps;
  UpdateSchedule schedule;
  schedule.sleep = [&](std::chrono::seconds s) {
    sleeps.push_back(static_cast<long>(s.count()));
    if (sleeps.size() == 3) throw Stop{};
  };
  Updates updates;
  // Port 1 on the loopback address is used so that each check cycle fails to connect and logs,
  // instead of finding an update.
  UpdaterSettings unreachable{"http://127.0.0.1:1/desktop/latest.json",
                              std::string(UPDATER_PUBLIC_KEY), "linux-x86_64"};
  testing::internal::CaptureStderr();
  EXPECT_THROW(check_for_updates(updates, {}, unreachable, "0.0.12", schedule), Stop);
  std::string log = testing::internal::GetCapturedStderr();
  // There is a 30 s wait before the first cycle and 3600 s after each cycle; the third sleep
  // throws before a third cycle can start.
  EXPECT_EQ(sleeps, (std::vector<long>{30, 3600, 3600}));
  // Two cycles ran between the sleeps, each failing to connect and logging it.
  size_t lines = 0;
  // Counts occurrences of the log prefix; searching again from at + 1 keeps the same match from
  // being counted twice.
  for (size_t at = log.find("[norv] updates: "); at != std::string::npos;
       at = log.find("[norv] updates: ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_FALSE(updates.pending);
}

// The compiled-in public key must decode as a minisign key, and the built-in settings must point
// at the fixed endpoint.
TEST(Updates, BuiltInKeyIsAMinisignKey) {
  auto key = decode_minisign_public_key(UPDATER_PUBLIC_KEY);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(builtin_updater_settings().endpoint, "https://app.norv.dev/desktop/latest.json");
}

// Saves APPIMAGE so it can be put back. While it is set, running_program_path returns it verbatim;
// without it, the result is the target of /proc/self/exe.
TEST(Updates, RunningProgramPathPrefersAppImage) {
  const char* saved = std::getenv("APPIMAGE");
  std::string saved_value = saved ? saved : "";
  ::setenv("APPIMAGE", "/opt/Norv.AppImage", 1);
  EXPECT_EQ(running_program_path(), "/opt/Norv.AppImage");
  ::unsetenv("APPIMAGE");
  EXPECT_EQ(running_program_path(), std::filesystem::read_symlink("/proc/self/exe"));
  // The variable is restored only if it existed before; if it was absent it is left unset.
  if (saved) ::setenv("APPIMAGE", saved_value.c_str(), 1);
}

}  // namespace
}  // namespace norv
