// The pill windows on a real X server (1920 x 1080, started by the test) with the real
// WebKit page (and a private session bus): update_pill creates a pill on its first payload and
// shows it at the top centre, its page hears the "pill" event, no payload hides it, and the next
// one shows it again where it was. Nothing outside the client starts a pill yet, so this drives
// update_pill the way the recording and the screen lending will.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/app_windows.h"
#include "client_shell.h"
#include "main_loop.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "shell/windows.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using testing::page_string;
using testing::run_posted_jobs;
using testing::run_until;

bool shown(std::string_view label) {
  ShellWindow* window = find_window(label);
  return window && gtk_widget_get_mapped(GTK_WIDGET(window->window));
}

std::set<std::string> net_wm_state(GtkWindow* window) {
  std::set<std::string> names;
  GdkAtom type;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (gdk_property_get(gtk_widget_get_window(GTK_WIDGET(window)),
                       gdk_atom_intern("_NET_WM_STATE", FALSE), GDK_NONE, 0, 64, FALSE, &type,
                       &format, &length, &data)) {
    auto* atoms = reinterpret_cast<GdkAtom*>(data);
    for (size_t i = 0; i < static_cast<size_t>(length) / sizeof(GdkAtom); ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      names.insert(name);
      g_free(name);
    }
    g_free(data);
  }
  return names;
}

struct Geometry {
  int x, y, width, height;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

Geometry geometry(std::string_view label) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(find_window(label)->window));
  Geometry g{};
  gdk_window_get_origin(window, &g.x, &g.y);
  g.width = gdk_window_get_width(window);
  g.height = gdk_window_get_height(window);
  return g;
}

Json payload(const std::string& text, bool paused) {
  return Json{{"paused", paused}, {"text", text}};
}

// What the pill page shows: its text, and "paused" when the pill has the paused look.
const std::string SHOWN_WORDS =
    "document.getElementById('text').textContent + "
    "(document.getElementById('pill').classList.contains('paused') ? ' (paused)' : '')";

class PillOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ready = testing::use_client_shell(); }
  void SetUp() override { ASSERT_TRUE(ready) << "Xvfb or GTK did not start"; }
  void TearDown() override {
    destroy_window("call-pill");
    destroy_window("screen-pill");
    run_posted_jobs();
  }

  static inline bool ready = false;
};

TEST_F(PillOnX, WithoutAPayloadNoPillIsCreated) {
  update_pill("screen-pill", "Norv is using your computer", std::nullopt);
  run_posted_jobs();
  EXPECT_EQ(find_window("screen-pill"), nullptr);
}

TEST_F(PillOnX, FirstPayloadShowsThePillAtTheTopCentreAndItsPageHearsLaterOnes) {
  update_pill("call-pill", "Norv is recording your call",
              payload("Recording your call · 0:01", false));
  ASSERT_TRUE(run_until([] { return shown("call-pill"); })) << "the pill was never shown";

  ShellWindow* pill = find_window("call-pill");
  EXPECT_STREQ(gtk_window_get_title(pill->window), "Norv is recording your call");
  // (1920 / 1 - 360) * 0.5 = 780 on this 1920-wide screen; 38 from the top.
  const Geometry at_top{780, 38, 360, 44};
  EXPECT_EQ(geometry("call-pill"), at_top);
  EXPECT_FALSE(gtk_window_get_decorated(pill->window));
  EXPECT_FALSE(gtk_window_get_resizable(pill->window));
  std::set<std::string> state = net_wm_state(pill->window);
  EXPECT_TRUE(state.count("_NET_WM_STATE_ABOVE")) << "not always on top";
  EXPECT_TRUE(state.count("_NET_WM_STATE_SKIP_TASKBAR")) << "listed in the taskbar";
  EXPECT_TRUE(state.count("_NET_WM_STATE_STICKY")) << "not on every workspace";

  // Once the page listens, each payload reaches it as the "pill" event. (The first one may
  // come before the page is up; the page's own load call makes up for that.)
  int sent = 0;
  bool heard = run_until([&] {
    update_pill("call-pill", "Norv is recording your call",
                payload("Recording your call · 0:0" + std::to_string(2 + sent++ % 7), true));
    run_posted_jobs();
    auto words = page_string("call-pill", SHOWN_WORDS);
    return words && words->starts_with("Recording your call · 0:0") &&
           words->ends_with(" (paused)");
  });
  EXPECT_TRUE(heard) << "the page never showed a payload; it shows: "
                     << page_string("call-pill", SHOWN_WORDS).value_or("(nothing)");

  // No payload: hidden, not closed. The next payload shows it again in the same place.
  update_pill("call-pill", "Norv is recording your call", std::nullopt);
  ASSERT_TRUE(run_until([] { return !shown("call-pill"); })) << "the pill stayed up";
  EXPECT_EQ(find_window("call-pill"), pill);

  update_pill("call-pill", "Norv is recording your call",
              payload("Recording your call · 1:00", false));
  ASSERT_TRUE(run_until([] { return shown("call-pill"); })) << "the pill did not come back";
  EXPECT_EQ(find_window("call-pill"), pill);
  EXPECT_EQ(geometry("call-pill"), at_top);
  EXPECT_TRUE(run_until([] {
    return page_string("call-pill", SHOWN_WORDS) == "Recording your call · 1:00";
  })) << "it shows: "
      << page_string("call-pill", SHOWN_WORDS).value_or("(nothing)");

  // The other pill is a window of its own; this one keeps its words.
  update_pill("screen-pill", "Norv is using your computer",
              payload("Ada is watching your screen", false));
  ASSERT_TRUE(run_until([] { return shown("screen-pill"); }));
  EXPECT_NE(find_window("screen-pill"), pill);
  EXPECT_EQ(page_string("call-pill", SHOWN_WORDS), "Recording your call · 1:00");
}

// A display can have no primary monitor (some multi-monitor X setups): the pill then goes
// to its fixed place, without asking GDK about a monitor that is not there.
TEST_F(PillOnX, WithoutAPrimaryMonitorThePillGoesToItsFixedPlace) {
  int criticals = 0;
  const guint handler = g_log_set_handler(
      "Gdk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer count) {
        ADD_FAILURE() << "GDK: " << message;
        ++*static_cast<int*>(count);
      },
      &criticals);
  set_primary_monitor_query([](GdkDisplay*) -> GdkMonitor* { return nullptr; });
  update_pill("call-pill", "Norv is recording your call",
              payload("Recording your call · 0:01", false));
  const bool was_shown = run_until([] { return shown("call-pill"); });
  set_primary_monitor_query(gdk_display_get_primary_monitor);
  g_log_remove_handler("Gdk", handler);
  ASSERT_TRUE(was_shown) << "the pill was never shown";
  EXPECT_EQ(geometry("call-pill"), (Geometry{540, 38, 360, 44}));
  EXPECT_EQ(criticals, 0);
}

}  // namespace
}  // namespace norv
