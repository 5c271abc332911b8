// The sign-in's hand-back as the client wires it, on a real X server with real WebKit: the
// main window loads a code only for the server that is current when the main thread gets
// to it, whatever the listener saw a moment before.
#include <gtest/gtest.h>

#include <string>

#include "client/app.h"
#include "client/area_hooks.h"
#include "client_shell.h"
#include "main_loop.h"
#include "net/http_client.h"
#include "shell/windows.h"

namespace norv {
namespace {

using testing::run_posted_jobs;
using testing::run_until;

class SigninHandBack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ready = testing::use_client_shell(); }
  void SetUp() override {
    ASSERT_TRUE(ready) << "Xvfb or GTK did not start";
    if (!app().server) app().server = new Server(*HttpClient::create(), std::nullopt);
  }
  void TearDown() override {
    destroy_window("main");
    app().server->url.set(std::nullopt);
    run_posted_jobs();
  }

  static inline bool ready = false;
};

TEST_F(SigninHandBack, TheMainWindowLoadsTheCodeOnlyWhileItsServerIsCurrent) {
  struct Case {
    const char* name;
    std::optional<std::string> current_then;  // when the main thread runs the hand-back
    bool loaded;
  };
  const Case cases[] = {
      {"the same server", "http://127.0.0.1:9", true},
      {"another server chosen in between", "http://127.0.0.1:10", false},
      {"no server any more", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::string link = "http://127.0.0.1:9/api/auth/desktop?code=abc";
    app().server->url.set(std::string("http://127.0.0.1:9"));
    // The listener found its server current and hands the code back ...
    client_signin_hooks().hand_back("http://127.0.0.1:9", link);
    // ... and before the main thread gets to it, the place changes.
    app().server->url.set(c.current_then);
    run_posted_jobs();
    const ShellWindow* main = find_window("main");
    const char* uri = main ? webkit_web_view_get_uri(main->view) : nullptr;
    EXPECT_EQ(uri != nullptr && std::string(uri) == link, c.loaded)
        << c.name << ": the main window shows " << (uri ? uri : "nothing");
    destroy_window("main");
    run_posted_jobs();
  }
}

}  // namespace
}  // namespace norv
