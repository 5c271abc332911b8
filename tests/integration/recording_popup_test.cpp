// The main window's one recording pop-up on a real X server with real WebKit views: a
// second about:blank request that comes before the first pop-up is ready is refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "client/popups.h"
#include "main_loop.h"
#include "private_desktop.h"

namespace norv {
namespace {

class RecordingPopup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ready = testing::use_private_desktop_for_web_views(); }
  void SetUp() override { ASSERT_TRUE(ready) << "Xvfb or GTK did not start"; }
  static inline bool ready = false;
};

void drop(WebKitWebView* view) {
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

// WebKit asks for the pop-up, gets a view, and only later says the view is ready to show;
// here the second request comes in between, as it can when a page opens two at once.
TEST_F(RecordingPopup, ASecondRequestBeforeTheFirstIsReadyIsRefused) {
  auto* opener = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  WebKitWebView* first = handle_new_window(opener, "about:blank", std::nullopt);
  ASSERT_NE(first, nullptr);
  WebKitWebView* second = handle_new_window(opener, "about:blank", std::nullopt);
  EXPECT_EQ(second, nullptr);
  if (second) drop(second);
  // A pending pop-up that WebKit drops frees the place for the next request.
  drop(first);
  testing::run_posted_jobs();  // what still held the view (its one-turn geometry watch) lets go
  WebKitWebView* again = handle_new_window(opener, "about:blank", std::nullopt);
  EXPECT_NE(again, nullptr);
  if (again) drop(again);
  drop(opener);
}

}  // namespace
}  // namespace norv
