// The client when this computer's server ends by itself, on a real X server with real
// WebKit: its port is blocked in every view at once, and the windows that show its pages or
// were opened from them go; a window of another origin stays and reaches nothing there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "client/app.h"
#include "client/this_computer.h"
#include "client_shell.h"
#include "loopback_probes.h"
#include "main_loop.h"
#include "net/http_client.h"
#include "shell/loopback_block.h"
#include "shell/shell.h"
#include "shell/windows.h"

namespace norv {
namespace {

using testing::joined;
using testing::open_pop_up;
using testing::other_origin_window;
using testing::page_string;
using testing::PortListener;
using testing::probe_script;
using testing::run_posted_jobs;
using testing::run_until;
using testing::settle;
using testing::title_of;

class ThisComputerStopped : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ready = testing::use_client_shell(); }
  void SetUp() override { ASSERT_TRUE(ready) << "Xvfb or GTK did not start"; }
  void TearDown() override {
    for (const char* label : {"server-page", "opened", "bystander"}) destroy_window(label);
    set_blocked_loopback_ports({});
    set_own_loopback_ports(std::nullopt);
    app().local.guarded_ports.set({});
    app().local.port.set(std::nullopt);
    run_posted_jobs();
  }

  static inline bool ready = false;
};

// The client when this computer's server ends by itself: its port is blocked in every
// view, and the windows that show its pages or were opened from them go; others stay.
TEST_F(ThisComputerStopped, WhenThisComputersServerEndsItsPortIsBlockedAndItsWindowsGo) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another account (nobody)";
  PortListener taken(/*as_nobody=*/true);
  ASSERT_NE(taken.port(), 0) << "the listener did not start";
  // The App's server state, made once as setup_app makes it; its current server is another,
  // so no connect window opens.
  if (!app().server) app().server = new Server(*HttpClient::create(), std::nullopt);
  app().local.guarded_ports.set({taken.port()});
  app().local.port.set(taken.port());
  // The client compiles a port's block when it starts its server there.
  prepare_loopback_block(taken.port());
  ASSERT_TRUE(run_until([&] { return shell().loopback_block.compiled.contains(taken.port()); },
                        std::chrono::seconds(10)));

  WindowSpec spec;
  spec.label = "server-page";
  spec.title = "server page";
  spec.uri = "about:blank";
  spec.on_new_window = open_pop_up;
  auto server_page = create_window(std::move(spec));
  ASSERT_TRUE(server_page);
  const std::string server_url = taken.url() + "/";
  webkit_web_view_load_html((*server_page)->view, "<title>server</title>", server_url.c_str());
  ASSERT_TRUE(run_until([] { return title_of("server-page") == "server"; }));
  EXPECT_EQ(page_string("server-page", "String(window.open('about:blank', '_blank') !== null)"),
            "true");
  ASSERT_TRUE(run_until([] { return find_window("opened") != nullptr; }));
  webkit_web_view_load_html(find_window("opened")->view, "<title>provider</title>",
                            "http://provider.test/");
  ASSERT_TRUE(run_until([] { return title_of("opened") == "provider"; }));
  ASSERT_TRUE(other_origin_window("bystander"));

  on_this_computer_stopped(taken.port());
  EXPECT_TRUE(run_until([] { return !find_window("server-page") && !find_window("opened"); },
                        std::chrono::seconds(5)))
      << "a window of the stopped server, or its pop-up, stayed";
  ASSERT_TRUE(find_window("bystander")) << "a window of another origin went too";
  EXPECT_EQ(shell().loopback_block.blocked, std::set<uint16_t>{taken.port()});
  auto outcome = page_string("bystander", probe_script(taken.url()));
  EXPECT_EQ(outcome, "fetch failed, img failed, ws failed, frame, sent");
  settle(std::chrono::milliseconds(1000));
  EXPECT_EQ(taken.heard(), std::vector<std::string>())
      << "the port's new owner heard:" << joined(taken.heard());
}

}  // namespace
}  // namespace norv
