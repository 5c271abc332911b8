// The tray glue on a real X server and session bus (started by the test) with the real appindicator
// library: the menu's texts and flags, changes applied in order through the main-loop
// queue, the program's own check-mark changes never counting as clicks, and the icon file.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "main_loop.h"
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

  // Every host built in this process: the first one alone gets the tray's bus path.
  TrayHost* build(const std::vector<TrayEntry>& entries,
                  std::function<void(const std::string& id)> on_click) {
    ++hosts_built;
    return build_tray_host(entries, std::move(on_click), folder);
  }

  static inline bool ready = false;
  static inline int hosts_built = 0;
  std::filesystem::path folder;
};

TEST_F(TrayHostOnX, BuildsTheMenuAndShowsTheIcon) {
  std::vector<std::string> clicks;
  TrayHost* host = build(tray_menu_entries(true, {"Norv 0.0.12", false}),
                         [&](const std::string& id) { clicks.push_back(id); });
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
  TrayHost* host =
      build(tray_menu_entries(false, {"Norv 0.0.12", false}), [](const std::string&) {});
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

// The menu as a panel reads it over the bus: each item's label by its dbusmenu id.
std::map<std::string, int> menu_ids_by_label(GDBusConnection* bus, const std::string& owner) {
  std::map<std::string, int> ids;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, owner.c_str(), "/org/ayatana/NotificationItem/norv/Menu", "com.canonical.dbusmenu",
      "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return ids;
  GVariant* children = nullptr;
  g_variant_get(reply, "(u(ia{sv}@av))", nullptr, nullptr, nullptr, &children);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* item = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get(item, "(i@a{sv}@av)", &id, &properties, nullptr);
    const char* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) ids[label] = id;
    g_variant_unref(properties);
    g_variant_unref(item);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(reply);
  return ids;
}

// A panel clicks items over the bus (the dbusmenu protocol) while the program keeps
// changing the menu, far more often than a recording's tick: every click lands, once.
TEST_F(TrayHostOnX, EveryClickOverTheBusLandsWhileTheMenuChanges) {
  if (hosts_built > 0)
    GTEST_SKIP() << "an earlier test's host holds the tray's bus path; run this test in a "
                    "process of its own, as ctest does";
  std::vector<std::string> clicks;
  TrayHost* host = build(tray_menu_entries(false, {"Norv 0.0.12", false}),
                         [&](const std::string& id) { clicks.push_back(id); });
  ASSERT_TRUE(tray_entry_shown(host));
  GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  const std::string owner = g_dbus_connection_get_unique_name(own);

  constexpr int CLICKS = 200;
  std::atomic<int> answered{0};
  std::atomic<bool> panel_done{false};
  std::string panel_failure;  // written by the panel before panel_done
  std::thread panel([&] {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    for (int i = 0; bus && i < CLICKS && panel_failure.empty(); ++i) {
      // As a panel does: it is about to show the menu, reads it, and the user clicks.
      GVariant* shown = g_dbus_connection_call_sync(
          bus, owner.c_str(), "/org/ayatana/NotificationItem/norv/Menu", "com.canonical.dbusmenu",
          "AboutToShow", g_variant_new("(i)", 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr);
      if (shown) g_variant_unref(shown);
      auto ids = menu_ids_by_label(bus, owner);
      auto quit = ids.find("Quit Norv");
      if (quit == ids.end()) {
        panel_failure = "click " + std::to_string(i) + ": no \"Quit Norv\" in the menu";
        break;
      }
      GError* failure = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(
          bus, owner.c_str(), "/org/ayatana/NotificationItem/norv/Menu", "com.canonical.dbusmenu",
          "Event", g_variant_new("(isvu)", quit->second, "clicked", g_variant_new_int32(0), 0u),
          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
      if (!reply) {
        panel_failure = "click " + std::to_string(i) + ": " + (failure ? failure->message : "?");
        if (failure) g_error_free(failure);
        break;
      }
      g_variant_unref(reply);
      ++answered;
    }
    if (!bus) panel_failure = "the panel could not reach the bus";
    if (bus) g_object_unref(bus);
    panel_done = true;
  });

  // Meanwhile every turn of the main loop changes the menu: texts, the enabled flag, the
  // check mark, the update item, the icon, the title and the tooltip.
  TrayCache cache;
  int tick = 0;
  bool landed = testing::run_until(
      [&] {
        ++tick;
        refresh_tray_host(
            host, cache,
            TrayShown{static_cast<size_t>(tick % 3), "Lending " + std::to_string(tick),
                      tick % 2 ? "Recording your call \u00b7 0:" + std::to_string(tick % 60) : ""});
        set_tray_screen_check(host, tick % 2 == 0);
        set_tray_update_item(host, {"Norv 0.0." + std::to_string(tick), tick % 2 == 0});
        return panel_done && static_cast<int>(clicks.size()) == answered;
      },
      std::chrono::seconds(60));
  panel.join();
  EXPECT_TRUE(panel_failure.empty()) << panel_failure;
  EXPECT_TRUE(landed) << answered << " clicks answered, " << clicks.size() << " landed";
  EXPECT_EQ(answered, CLICKS);
  EXPECT_EQ(clicks, std::vector<std::string>(static_cast<size_t>(CLICKS), "quit"));
  g_object_unref(own);
}

}  // namespace
}  // namespace norv
