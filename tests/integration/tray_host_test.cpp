// The tray glue on a real X server and session bus (started by the test) with the real appindicator
// library: the menu's texts and flags, changes applied in order through the main-loop
// queue, the program's own check-mark changes never counting as clicks, and the icon file.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tray/tray_host.h"
#include "tray/tray_png.h"
#include "base/atomic_file.h"

namespace norv {
namespace {

std::vector<pid_t> started;

// Starts a program that reports its address on a descriptor named on its command line
// ("{fd}" in `args` is replaced by it); returns that line, empty on failure (15 s limit).
std::string start_and_read_line(std::vector<std::string> args) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  for (auto& a : args) {
    if (auto at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  started.push_back(pid);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  return line;
}

// A private X server and session bus, so the test touches nothing of the machine's.
bool start_display_and_bus() {
  std::string display = start_and_read_line(
      {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
  std::string bus = start_and_read_line(
      {"dbus-daemon", "--session", "--nofork", "--print-address={fd}"});
  if (display.empty() || bus.empty()) return false;
  ::setenv("DISPLAY", (":" + display).c_str(), 1);
  // No accessibility bus: its daemons would outlive the test holding CTest's output pipe.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  return true;
}

class TrayHostOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ready = start_display_and_bus() && gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    for (pid_t pid : started) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void SetUp() override {
    ASSERT_TRUE(ready) << "Xvfb, the bus or GTK did not start";
    char pattern[] = "/tmp/norv-tray-XXXXXX";
    folder = std::string(mkdtemp(pattern)) + "/icons";
  }
  void TearDown() override { std::filesystem::remove_all(folder.parent_path()); }

  static std::string label(TrayHost* host, const char* id) {
    return gtk_menu_item_get_label(GTK_MENU_ITEM(tray_menu_item(host, id)));
  }
  static bool enabled(TrayHost* host, const char* id) {
    return gtk_widget_get_sensitive(tray_menu_item(host, id));
  }
  static bool checked(TrayHost* host) {
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(tray_menu_item(host, "screen")));
  }
  // Runs queued main-thread jobs until none is left (at most 2 s).
  static void drain() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (g_main_context_iteration(nullptr, FALSE) &&
           std::chrono::steady_clock::now() < deadline) {
    }
  }

  static inline bool ready = false;
  std::filesystem::path folder;
};

TEST_F(TrayHostOnX, BuildsTheMenuAndShowsTheIcon) {
  std::vector<std::string> clicks;
  TrayHost* host = build_tray_host(tray_menu_entries(true, {"Norv 0.0.12", false}),
                                   [&](const std::string& id) { clicks.push_back(id); }, folder);
  EXPECT_EQ(label(host, "needs"), "Nothing needs you");
  EXPECT_EQ(label(host, "screen"), "Lend this computer's screen");
  EXPECT_TRUE(checked(host));
  EXPECT_FALSE(enabled(host, "agent-state"));
  EXPECT_FALSE(enabled(host, "screen-stop"));
  EXPECT_EQ(label(host, "update"), "Norv 0.0.12");
  EXPECT_FALSE(enabled(host, "update"));
  EXPECT_EQ(tray_menu_item(host, "nothing"), nullptr);

  // The library is installed here, so the entry exists and its icon file was written.
  ASSERT_TRUE(tray_entry_shown(host));
  auto png = read_whole_file(folder / "norv-tray.png");
  ASSERT_TRUE(png);
  auto decoded = decode_png(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, tray_icon_image(false)->pixels);

  gtk_menu_item_activate(GTK_MENU_ITEM(tray_menu_item(host, "quit")));
  gtk_menu_item_activate(GTK_MENU_ITEM(tray_menu_item(host, "screen")));  // the user's click
  EXPECT_EQ(clicks, (std::vector<std::string>{"quit", "screen"}));
  EXPECT_FALSE(checked(host));

  // The program setting the mark is no click.
  set_tray_screen_check(host, true);
  set_tray_screen_check(host, false);
  EXPECT_FALSE(checked(host));
  EXPECT_EQ(clicks.size(), 2u);
}

TEST_F(TrayHostOnX, RefreshesReachTheMenuInOrder) {
  TrayHost* host = build_tray_host(tray_menu_entries(false, {"Norv 0.0.12", false}),
                                   [](const std::string&) {}, folder);
  TrayCache cache;
  refresh_tray_host(host, cache, TrayShown{2, "Connecting\u2026", "Recording your call \u00b7 0:01"});
  refresh_tray_host(host, cache, TrayShown{1, "Lending 1 folder", ""});
  // Nothing changes before the main loop runs the jobs.
  EXPECT_EQ(label(host, "needs"), "Nothing needs you");
  drain();
  EXPECT_EQ(label(host, "needs"), "1 thing needs you");
  EXPECT_EQ(label(host, "agent-state"), "Lending 1 folder");
  EXPECT_EQ(label(host, "screen-stop"), "No bot is using your computer");
  EXPECT_FALSE(enabled(host, "screen-stop"));
  EXPECT_TRUE(std::filesystem::exists(folder / "norv-tray-badge.png"));

  refresh_tray_host(host, cache, TrayShown{1, "Lending 1 folder", "Ada is using your computer"});
  drain();
  EXPECT_EQ(label(host, "screen-stop"), "Stop: Ada is using your computer");
  EXPECT_TRUE(enabled(host, "screen-stop"));

  post_tray_update_item(host, {"Restart to update to 0.0.13", true});
  drain();
  EXPECT_EQ(label(host, "update"), "Restart to update to 0.0.13");
  EXPECT_TRUE(enabled(host, "update"));
}

}  // namespace
}  // namespace norv
