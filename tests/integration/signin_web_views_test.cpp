// The sign-in listener against real WebKit on a real X server: a page in one of the
// client's own web views knows the port and state (the browser's command line shows them)
// and loads the return itself, as a page (what a pop-up does) or as an image, at every name
// of this computer. None of it is taken for the user's return; the return that a browser
// the client started makes is, also when that browser is built on WebKit too (its engine
// processes are its children, not the client's). No content filter is installed here: the
// listener's own check holds alone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "child_process.h"
#include "main_loop.h"
#include "private_desktop.h"
#include "signin/browser_signin.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using testing::run_until;

constexpr const char* WEBKIT_MINI_BROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// What the sign-in's hooks saw; listener threads may outlive the test.
struct WebViewSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> browser;
  std::vector<std::string> hand_backs;
};

class SigninWebViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ready = testing::use_private_desktop_for_web_views(); }
  void SetUp() override { ASSERT_TRUE(ready) << "Xvfb or GTK did not start"; }

  static inline bool ready = false;
};

// A web view of this process, in a window of its own; loads go through the one network
// process that WebKit starts as a child of this process, as the client's views do.
struct OwnWebView {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  int finished = 0;  // page loads that ended, failed or not
  OwnWebView() {
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED)
                         ++static_cast<OwnWebView*>(data)->finished;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
    gtk_widget_show_all(window);
  }
  ~OwnWebView() { gtk_widget_destroy(window); }
  OwnWebView(const OwnWebView&) = delete;
  OwnWebView& operator=(const OwnWebView&) = delete;

  std::string title() const {
    const char* title = webkit_web_view_get_title(view);
    return title ? title : "";
  }
  // Loads `uri` as the page and waits until WebKit is done with it (it fails here).
  bool load_page(const std::string& uri) {
    const int before = finished;
    webkit_web_view_load_uri(view, uri.c_str());
    return run_until([&] { return finished > before; });
  }
  // A page of another origin whose image is `uri`; waits for the image's outcome.
  bool load_image(const std::string& uri) {
    const std::string page = "<!doctype html><title>page</title><img src=\"" + uri +
                             "\" onload=\"document.title='loaded'\" "
                             "onerror=\"document.title='failed'\">";
    const int before = finished;
    webkit_web_view_load_html(view, page.c_str(), "http://other.test/");
    return run_until(
        [&] { return finished > before && (title() == "loaded" || title() == "failed"); });
  }
};

TEST_F(SigninWebViews, AReturnFromTheClientsOwnViewsIsNeverTakenOneFromABrowserIs) {
  static Signin signin;  // never destroyed, as the client's: its thread keeps running
  auto sink = std::make_shared<WebViewSink>();
  SigninHooks hooks;
  hooks.open_in_browser = [sink](const std::string& address) {
    std::lock_guard lock(sink->mutex);
    sink->browser.push_back(address);
  };
  hooks.current_server = [] { return std::optional<std::string>("https://s.example"); };
  hooks.hand_back = [sink](const std::string&, const std::string& link) {
    std::lock_guard lock(sink->mutex);
    sink->hand_backs.push_back(link);
    sink->changed.notify_all();
  };
  start_browser_signin(signin, std::string("https://s.example"), hooks);
  ASSERT_EQ(sink->browser.size(), 1u);
  auto opened = Url::parse(sink->browser[0]);
  ASSERT_TRUE(opened.ok());
  const std::string port = *form_value(*opened->query(), "port");
  const std::string state = *form_value(*opened->query(), "state");
  auto hand_backs = [&] {
    std::lock_guard lock(sink->mutex);
    return sink->hand_backs;
  };

  {
    OwnWebView pages;
    OwnWebView images;
    for (const char* host :
         {"127.0.0.1", "[::ffff:127.0.0.1]", "[::ffff:0.0.0.0]", "[::1]", "localhost"}) {
      const std::string target =
          std::string("http://") + host + ":" + port + "/signin?code=FORGED&state=" + state;
      EXPECT_TRUE(pages.load_page(target)) << "the page load never ended: " << target;
      EXPECT_TRUE(images.load_image(target)) << "the image load never ended: " << target;
      EXPECT_EQ(images.title(), "failed") << "the image was answered: " << target;
    }
  }
  EXPECT_EQ(hand_backs(), std::vector<std::string>{}) << "a page of our own signed in";

  // The browser the client started, itself built on WebKit, comes back.
  testing::ChildProcess browser(
      {WEBKIT_MINI_BROWSER, "http://127.0.0.1:" + port + "/signin?code=USERS&state=" + state});
  std::unique_lock lock(sink->mutex);
  EXPECT_TRUE(sink->changed.wait_for(lock, 20s, [&] { return !sink->hand_backs.empty(); }))
      << "the browser's return was not taken";
  EXPECT_EQ(sink->hand_backs,
            std::vector<std::string>{"https://s.example/api/auth/desktop?code=USERS"});
}

}  // namespace
}  // namespace norv
