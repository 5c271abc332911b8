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

#include "base/atomic_file.h"
#include "private_desktop.h"
#include "tray/tray_host.h"
#include "tray/tray_png.h"

namespace norv {
namespace {

class TrayHostOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ready = testing::use_private_desktop(); }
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
  TrayHost* host = build_tray_host(
      tray_menu_entries(true, {"Norv 0.0.12", false}),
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
  TrayHost* host = build_tray_host(
      tray_menu_entries(false, {"Norv 0.0.12", false}), [](const std::string&) {}, folder);
  TrayCache cache;
  refresh_tray_host(host, cache,
                    TrayShown{2, "Connecting\u2026", "Recording your call \u00b7 0:01"});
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
