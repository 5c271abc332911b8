// The web views' block of loopback ports, on a real X server with real WebKit: a port
// blocked while another account's program listens on it hears nothing from any view (a
// page, a sub-resource, a WebSocket, a pop-up), from views made before the block and
// after; a port not blocked loads normally, and one unblocked loads again. A pop-up keeps
// the address of the page that opened it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client_shell.h"
#include "loopback_probes.h"
#include "main_loop.h"
#include "shell/loopback_block.h"
#include "shell/loopback_block_rules.h"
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

class LoopbackBlock : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ready = testing::use_client_shell(); }
  void SetUp() override { ASSERT_TRUE(ready) << "Xvfb or GTK did not start"; }
  void TearDown() override {
    for (const char* label : {"before-block", "after-block", "opener", "opened", "own-page",
                              "other-origin", "stray-page"})
      destroy_window(label);
    set_blocked_loopback_ports({});
    shell().loopback_block.loads_compiling = false;
    set_own_loopback_ports(std::nullopt);
    shell().loopback_block.loads_form = 0;
    run_posted_jobs();
  }

  // Blocks exactly `port`, its block compiled ahead as the client does.
  static bool block_port(uint16_t port) {
    prepare_loopback_block(port);
    if (!run_until([&] { return shell().loopback_block.compiled.contains(port); },
                   std::chrono::seconds(10)))
      return false;
    set_blocked_loopback_ports({port});
    return true;
  }

  // Pages load from this computer only at exactly `ports`, the rule compiled.
  static bool own_ports(const std::set<uint16_t>& ports) {
    set_own_loopback_ports(ports);
    return rule_in_force(ports);
  }

  static bool rule_in_force(const std::set<uint16_t>& ports) {
    return run_until([&] { return shell().loopback_block.loads_ports == ports; },
                     std::chrono::seconds(10));
  }

  // A window showing the page that `listener` serves at `host`.
  static bool page_of(const std::string& label, PortListener& listener,
                      const std::string& host = "127.0.0.1") {
    if (!other_origin_window(label)) return false;
    const std::string page = listener.url(host) + "/page";
    navigate_window(label, page);
    return run_until([&] {
      const char* uri = webkit_web_view_get_uri(find_window(label)->view);
      return title_of(label) == "taken" && uri && page == uri;
    });
  }

  static inline bool ready = false;
};

const std::string ALL_BLOCKED = "fetch failed, img failed, ws failed, frame, sent";
const std::string ALL_LOADED = "fetch loaded, img loaded, ws open, frame, sent";

TEST_F(LoopbackBlock, ABlockedPortHearsNothingFromAnyViewWhileOthersLoad) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another account (nobody)";
  PortListener taken(/*as_nobody=*/true);
  PortListener served(/*as_nobody=*/true);
  ASSERT_NE(taken.port(), 0) << "the listener did not start";
  ASSERT_NE(served.port(), 0) << "the listener did not start";

  int pop_ups_asked = 0;
  WindowSpec with_pop_ups;
  with_pop_ups.on_new_window = [&](WebKitWebView*, const std::string&) -> WebKitWebView* {
    ++pop_ups_asked;
    return nullptr;
  };
  ASSERT_TRUE(other_origin_window("before-block", with_pop_ups));
  ASSERT_TRUE(block_port(taken.port())) << "the block was not compiled in time";
  ASSERT_TRUE(other_origin_window("after-block"));

  for (const char* label : {"before-block", "after-block"}) {
    for (const char* host : {"127.0.0.1", "localhost", "[::1]", "0.0.0.0"}) {
      auto outcome = page_string(label, probe_script(taken.url(host)));
      EXPECT_EQ(outcome, "fetch failed, img failed, ws failed, frame, sent")
          << label << " " << host;
    }
    // Another port of this computer is not blocked: the same page reaches it.
    size_t before = served.heard().size();
    auto outcome = page_string(label, probe_script(served.url()));
    EXPECT_EQ(outcome.value_or("").substr(0, 12), "fetch loaded") << label;
    EXPECT_GT(served.heard().size(), before) << label << " did not reach the port not blocked";
  }

  // Nor a pop-up, nor the page itself.
  EXPECT_EQ(page_string("before-block", "String(window.open('" + taken.url() +
                                            "/pop-up', '_blank', 'width=300,height=200'))"),
            "null");
  EXPECT_EQ(pop_ups_asked, 0);
  page_string("before-block", "(location.href = '" + taken.url("localhost") + "/page', 'gone')");
  settle(std::chrono::milliseconds(1500));
  EXPECT_EQ(title_of("before-block"), "other");
  EXPECT_EQ(taken.heard(), std::vector<std::string>())
      << "the port's new owner heard:" << joined(taken.heard());
}

TEST_F(LoopbackBlock, AnUnblockedPortLoadsAgain) {
  PortListener listener(/*as_nobody=*/false);
  ASSERT_NE(listener.port(), 0) << "the listener did not start";
  ASSERT_TRUE(other_origin_window("before-block"));
  ASSERT_TRUE(block_port(listener.port())) << "the block was not compiled in time";
  navigate_window("before-block", listener.url() + "/page");
  settle(std::chrono::milliseconds(1000));
  EXPECT_EQ(title_of("before-block"), "other");
  EXPECT_TRUE(listener.heard().empty()) << joined(listener.heard());

  // Served again (a restart on the same port): the block goes, for views old and new.
  set_blocked_loopback_ports({});
  navigate_window("before-block", listener.url() + "/page");
  EXPECT_TRUE(run_until([] { return title_of("before-block") == "taken"; }))
      << "the page of the unblocked port did not load";
  ASSERT_TRUE(other_origin_window("after-block"));
  auto outcome = page_string("after-block", probe_script(listener.url()));
  EXPECT_EQ(outcome.value_or("").substr(0, 12), "fetch loaded");
  EXPECT_GE(listener.heard().size(), 2u);
}

// Cookies ignore ports: whatever a page loads from any port of this computer carries the
// cookie of this computer's server. A page of this computer at an own port loads from that
// port alone; any other page, of this computer or not, loads nothing from it.
TEST_F(LoopbackBlock, APageLoadsFromThisComputerOnlyAtItsOwnPort) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another account (nobody)";
  PortListener own(/*as_nobody=*/false);    // this computer's server, its pages shown
  PortListener stray(/*as_nobody=*/false);  // another program's pages, shown in a view
  PortListener taken(/*as_nobody=*/true);   // another account's program
  for (PortListener* listener : {&own, &stray, &taken})
    ASSERT_NE(listener->port(), 0) << "a listener did not start";
  ASSERT_TRUE(own_ports({own.port()})) << "the rule was not compiled in time";
  ASSERT_TRUE(page_of("own-page", own));
  ASSERT_TRUE(other_origin_window("other-origin"));
  ASSERT_TRUE(page_of("stray-page", stray));

  struct Case {
    const char* page;
    PortListener* target;
    const char* host;
    bool loads;
  };
  const Case cases[] = {
      {"own-page", &taken, "127.0.0.1", false},   {"own-page", &taken, "localhost", false},
      {"own-page", &taken, "[::1]", false},       {"own-page", &taken, "0.0.0.0", false},
      {"own-page", &stray, "127.0.0.1", false},   {"own-page", &own, "127.0.0.1", true},
      {"own-page", &own, "localhost", true},      {"other-origin", &taken, "127.0.0.1", false},
      {"other-origin", &own, "127.0.0.1", false}, {"other-origin", &own, "localhost", false},
      {"stray-page", &stray, "127.0.0.1", false}, {"stray-page", &own, "127.0.0.1", false},
      {"stray-page", &taken, "localhost", false},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.page) + " loading " + c.target->url(c.host);
    size_t before = c.target->heard().size();
    EXPECT_EQ(page_string(c.page, probe_script(c.target->url(c.host))),
              c.loads ? ALL_LOADED : ALL_BLOCKED)
        << name;
    // A blocked beacon or frame would show only here.
    settle(std::chrono::milliseconds(300));
    if (!c.loads)
      EXPECT_EQ(c.target->heard().size(), before)
          << name << " was heard:" << joined(c.target->heard());
    else
      EXPECT_GT(c.target->heard().size(), before) << name << " was not heard";
  }
  EXPECT_EQ(taken.heard(), std::vector<std::string>())
      << "the other account's program heard:" << joined(taken.heard());
}

// The rule is of sub-resources: a page of an own port still goes to another port, or opens
// a pop-up there, as the navigation rules say (here the shell's alone, which let it).
TEST_F(LoopbackBlock, NavigationsAndPopUpsToAnotherPortAreLeftToTheNavigationRules) {
  PortListener own(/*as_nobody=*/false);
  PortListener elsewhere(/*as_nobody=*/false);
  ASSERT_NE(own.port(), 0) << "the listener did not start";
  ASSERT_NE(elsewhere.port(), 0) << "the listener did not start";
  ASSERT_TRUE(own_ports({own.port()})) << "the rule was not compiled in time";
  WindowSpec spec;
  spec.on_new_window = open_pop_up;
  ASSERT_TRUE(other_origin_window("opener", spec));
  navigate_window("opener", own.url() + "/page");
  ASSERT_TRUE(run_until([] { return title_of("opener") == "taken"; }));

  const std::string pop_up = elsewhere.url("localhost") + "/pop-up";
  EXPECT_EQ(page_string("opener", "String(window.open('" + pop_up + "', '_blank') !== null)"),
            "true");
  EXPECT_TRUE(run_until([] { return title_of("opened") == "taken"; }))
      << "the pop-up of another port did not load";
  const std::string away = elsewhere.url() + "/away";
  page_string("opener", "(location.href = '" + away + "', 'gone')");
  EXPECT_TRUE(run_until([&] {
    const char* uri = webkit_web_view_get_uri(find_window("opener")->view);
    return title_of("opener") == "taken" && uri && away == uri;
  })) << "the page of another port did not load";
  const std::vector<std::string> expected = {"CONNECTION GET /pop-up HTTP/1.1",
                                             "CONNECTION GET /away HTTP/1.1"};
  EXPECT_EQ(elsewhere.heard(), expected) << joined(elsewhere.heard());
}

// Told other ports, the views keep the rule they had until the new one is in force: a
// page of another origin never meets a moment without one. A page of the newly own port
// waits for the new rule before it loads at all, then loads from its port.
TEST_F(LoopbackBlock, ANewRuleComesIntoForceBeforeTheOldOneGoes) {
  PortListener own(/*as_nobody=*/false);
  ASSERT_NE(own.port(), 0) << "the listener did not start";
  const uint16_t other = own.port() == 65535 ? 65534 : own.port() + 1;
  ASSERT_TRUE(own_ports({other})) << "the rule was not compiled in time";
  ASSERT_TRUE(other_origin_window("other-origin"));
  WebKitUserContentFilter* old_rule = shell().loopback_block.loads;

  set_own_loopback_ports(std::set<uint16_t>{other, own.port()});
  EXPECT_EQ(shell().loopback_block.loads, old_rule) << "the rule in force went before the new one";
  EXPECT_EQ(page_string("other-origin", probe_script(own.url())), ALL_BLOCKED)
      << "a page of another origin loaded from this computer while the new rule compiled";

  // The window of the newly own port waits for the rule that makes it own (held back
  // here: the compile is counted as under way and none starts), then loads under it.
  std::vector<std::optional<std::set<uint16_t>>> rule_at_start;
  WindowSpec spec;
  spec.on_load = [&](LoadEvent event, const std::string& uri) {
    if (event == LoadEvent::started && uri.starts_with(own.url()))
      rule_at_start.push_back(shell().loopback_block.loads_ports);
  };
  set_own_loopback_ports(std::set<uint16_t>{other});
  ASSERT_TRUE(rule_in_force({other}));
  ASSERT_TRUE(other_origin_window("own-page", spec));
  shell().loopback_block.loads_compiling = true;
  set_own_loopback_ports(std::set<uint16_t>{other, own.port()});
  navigate_window("own-page", own.url() + "/page");
  settle(std::chrono::milliseconds(1500));
  EXPECT_EQ(title_of("own-page"), "other") << "the page loaded before its rule was in force";
  EXPECT_TRUE(rule_at_start.empty());
  // WebKit may open a connection for a load before its policy is decided; nothing is sent.
  for (const std::string& line : own.heard()) EXPECT_EQ(line, "CONNECTION ") << "heard a request";
  shell().loopback_block.loads_compiling = false;
  const uint16_t third = other == 65534 ? 65533 : other + 1;
  const std::set<uint16_t> all = {other, own.port(), third};
  set_own_loopback_ports(all);
  ASSERT_TRUE(run_until([] { return title_of("own-page") == "taken"; }))
      << "the page of the newly own port did not load";
  ASSERT_FALSE(rule_at_start.empty());
  EXPECT_EQ(rule_at_start.front(), all) << "the page started loading under the old rule";
  EXPECT_EQ(page_string("own-page", probe_script(own.url("localhost"))), ALL_LOADED);
  EXPECT_EQ(page_string("other-origin", probe_script(own.url())), ALL_BLOCKED);
  ASSERT_TRUE(other_origin_window("after-block"));
  EXPECT_EQ(page_string("after-block", probe_script(own.url())), ALL_BLOCKED)
      << "a view made after the rule does not hold it";

  // Lifted, every page loads from every port again.
  set_own_loopback_ports(std::nullopt);
  EXPECT_EQ(page_string("other-origin", probe_script(own.url())), ALL_LOADED);
}

// Before the first rule is compiled no window loads a page: the first load waits for it
// (held back here: the compile is counted as under way and none starts), then goes.
TEST_F(LoopbackBlock, TheFirstPageWaitsForTheFirstRule) {
  PortListener own(/*as_nobody=*/false);
  ASSERT_NE(own.port(), 0) << "the listener did not start";
  std::vector<bool> rule_at_start;
  WindowSpec spec;
  spec.label = "own-page";
  spec.title = "own-page";
  spec.uri = own.url() + "/page";
  spec.on_load = [&](LoadEvent event, const std::string&) {
    if (event == LoadEvent::started)
      rule_at_start.push_back(shell().loopback_block.loads_ports.has_value());
  };
  shell().loopback_block.loads_compiling = true;
  set_own_loopback_ports(std::set<uint16_t>{own.port()});
  ASSERT_EQ(shell().loopback_block.loads, nullptr);
  ASSERT_TRUE(create_window(std::move(spec)));
  settle(std::chrono::milliseconds(1500));
  EXPECT_TRUE(rule_at_start.empty()) << "the page started loading before any rule was in force";
  // WebKit may open a connection for a load before its policy is decided; nothing is sent.
  for (const std::string& line : own.heard()) EXPECT_EQ(line, "CONNECTION ") << "heard a request";

  shell().loopback_block.loads_compiling = false;
  const uint16_t other = own.port() == 65535 ? 65534 : own.port() + 1;
  set_own_loopback_ports(std::set<uint16_t>{own.port(), other});
  ASSERT_TRUE(run_until([] { return title_of("own-page") == "taken"; }))
      << "the page did not load once the rule was in force";
  ASSERT_FALSE(rule_at_start.empty());
  EXPECT_TRUE(rule_at_start.front()) << "the page started loading before any rule was in force";
  EXPECT_EQ(page_string("own-page", probe_script(own.url())), ALL_LOADED);
}

// Every form of the rule compiles on this WebKit and holds: the server's page loads from
// its own port under its names, from no other; a page of another origin loads nothing of
// this computer. (Which form a WebKit takes is the first it compiles.)
TEST_F(LoopbackBlock, EveryFormOfTheRuleHolds) {
  PortListener own(/*as_nobody=*/false);
  PortListener stray(/*as_nobody=*/false);
  ASSERT_NE(own.port(), 0) << "the listener did not start";
  ASSERT_NE(stray.port(), 0) << "the listener did not start";
  for (size_t form = 0; form < std::size(LOADS_RULE_FORMS); ++form) {
    SCOPED_TRACE("form " + std::to_string(form));
    set_own_loopback_ports(std::nullopt);
    shell().loopback_block.loads_form = form;
    ASSERT_TRUE(own_ports({own.port()})) << "the rule was not compiled in time";
    EXPECT_EQ(shell().loopback_block.loads_form, form) << "this form does not compile here";
    ASSERT_TRUE(page_of("own-page", own));
    ASSERT_TRUE(other_origin_window("other-origin"));
    const size_t stray_heard = stray.heard().size();
    EXPECT_EQ(page_string("own-page", probe_script(own.url("[::ffff:7f00:1]"))), ALL_LOADED);
    EXPECT_EQ(page_string("own-page", probe_script(stray.url())), ALL_BLOCKED);
    EXPECT_EQ(page_string("own-page", probe_script(stray.url("[::ffff:0:0]"))), ALL_BLOCKED);
    const size_t own_heard = own.heard().size();
    EXPECT_EQ(page_string("other-origin", probe_script(own.url())), ALL_BLOCKED);
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(own.heard().size(), own_heard) << "heard from another origin:" << joined(own.heard());
    EXPECT_EQ(stray.heard().size(), stray_heard) << "heard:" << joined(stray.heard());
    destroy_window("own-page");
    destroy_window("other-origin");
    run_posted_jobs();
  }
}

// Where WebKit compiles no form of the rule (here: its store cannot be written), a page of
// this computer is never shown, and the port hears nothing; other pages still load.
TEST_F(LoopbackBlock, WithoutAnyRulePagesOfThisComputerAreRefused) {
  PortListener own(/*as_nobody=*/false);
  ASSERT_NE(own.port(), 0) << "the listener did not start";
  norv::LoopbackBlock& state = shell().loopback_block;
  WebKitUserContentFilterStore* store = state.store;
  state.store = webkit_user_content_filter_store_new("/proc/norv-no-such-folder");
  struct Restore {
    norv::LoopbackBlock& state;
    WebKitUserContentFilterStore* store;
    ~Restore() {
      g_object_unref(state.store);
      state.store = store;
    }
  } restore{state, store};
  set_own_loopback_ports(std::set<uint16_t>{own.port()});
  ASSERT_TRUE(run_until([&] { return state.loads_failed; }, std::chrono::seconds(10)))
      << "the compile did not fail";
  EXPECT_EQ(state.loads, nullptr);
  ASSERT_TRUE(other_origin_window("other-origin")) << "a page of another origin did not load";
  navigate_window("other-origin", own.url() + "/page");
  WindowSpec spec;
  spec.label = "own-page";
  spec.title = "own-page";
  spec.uri = own.url("localhost") + "/page";
  ASSERT_TRUE(create_window(std::move(spec)));
  settle(std::chrono::milliseconds(1500));
  EXPECT_EQ(title_of("other-origin"), "other");
  EXPECT_NE(title_of("own-page"), "taken");
  EXPECT_EQ(own.heard(), std::vector<std::string>()) << joined(own.heard());
}

TEST_F(LoopbackBlock, APopUpKeepsTheAddressOfThePageThatOpenedIt) {
  WindowSpec spec;
  spec.on_new_window = open_pop_up;
  ASSERT_TRUE(other_origin_window("opener", spec));
  EXPECT_EQ(page_string("opener", "String(window.open('about:blank', '_blank') !== null)"), "true");
  ASSERT_TRUE(run_until([] { return find_window("opened") != nullptr; }));
  // The opener moves on, and so does the pop-up: where it came from stays.
  webkit_web_view_load_html(find_window("opener")->view, "<title>later</title>",
                            "http://later.test/");
  webkit_web_view_load_html(find_window("opened")->view, "<title>elsewhere</title>",
                            "http://elsewhere.test/");
  ASSERT_TRUE(run_until([] { return title_of("opened") == "elsewhere"; }));
  bool found = false;
  for (const WindowAddress& window : window_addresses()) {
    if (window.label == "opened") {
      found = true;
      EXPECT_EQ(window.address, "http://elsewhere.test/");
      EXPECT_EQ(window.opened_from, std::vector<std::string>{"http://other.test/"});
    }
    if (window.label == "opener") {
      EXPECT_TRUE(window.opened_from.empty());
    }
  }
  EXPECT_TRUE(found);
}

// A port blocked before its block is compiled (or whose compile failed) has no content
// filter in the views: a pop-up to it, from window.open or a link with target=_blank, is
// still refused the moment it is asked for, so no window is made and no request reaches the
// listener, while the same pop-ups to a port not blocked open.
TEST_F(LoopbackBlock, APopUpToABlockedPortWithoutItsBlockCompiledIsNeverMade) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another account (nobody)";
  PortListener served(/*as_nobody=*/true);
  ASSERT_NE(served.port(), 0) << "the listener did not start";
  int pop_ups_asked = 0;
  WindowSpec spec;
  spec.on_new_window = [&](WebKitWebView* opener, const std::string& uri) {
    ++pop_ups_asked;
    return open_pop_up(opener, uri);
  };
  ASSERT_TRUE(other_origin_window("opener", spec));
  struct Way {
    const char* name;
    const char* script;  // URL is the pop-up's address
    // WebKit opens a connection for a link's new window before the policy refuses it; it
    // sends nothing over it.
    bool may_connect;
  };
  const Way ways[] = {
      {"window.open", "(window.open('URL', '_blank', 'width=300,height=200'), 'asked')", false},
      {"a link with target=_blank",
       "(() => { const a = document.createElement('a'); a.href = 'URL'; a.target = '_blank';"
       " document.body.appendChild(a); a.click(); return 'asked'; })()",
       true},
  };
  for (const Way& way : ways) {
    auto script_for = [&](const std::string& url) {
      std::string script = way.script;
      script.replace(script.find("URL"), 3, url);
      return script;
    };
    // Not blocked: the pop-up opens and loads.
    const int asked_before = pop_ups_asked;
    EXPECT_EQ(page_string("opener", script_for(served.url() + "/pop-up")), "asked") << way.name;
    EXPECT_TRUE(run_until([] { return title_of("opened") == "taken"; }))
        << way.name << ": the pop-up of the port not blocked did not open";
    EXPECT_EQ(pop_ups_asked, asked_before + 1) << way.name;
    destroy_window("opened");
    run_posted_jobs();

    // Blocked, its block counted as being compiled and never made.
    PortListener taken(/*as_nobody=*/true);
    ASSERT_NE(taken.port(), 0) << "the listener did not start";
    const uint16_t port = taken.port();
    struct StillCompiling {
      uint16_t port;
      ~StillCompiling() { shell().loopback_block.compiling.erase(port); }
    } still_compiling{port};
    shell().loopback_block.compiling.insert(port);
    set_blocked_loopback_ports({port});
    EXPECT_EQ(page_string("opener", script_for(taken.url() + "/pop-up")), "asked") << way.name;
    settle(std::chrono::milliseconds(1500));
    EXPECT_EQ(pop_ups_asked, asked_before + 1) << way.name << ": a window was asked for";
    EXPECT_EQ(find_window("opened"), nullptr) << way.name;
    destroy_window("opened");
    EXPECT_FALSE(shell().loopback_block.compiled.contains(port)) << "the block was compiled";
    set_blocked_loopback_ports({});
    const std::vector<std::string> heard = taken.heard();
    if (way.may_connect) {
      for (const std::string& line : heard)
        EXPECT_EQ(line, "CONNECTION ")
            << way.name << ": the blocked port's new owner heard a request";
    } else {
      EXPECT_EQ(heard, std::vector<std::string>())
          << way.name << ": the blocked port's new owner heard:" << joined(heard);
    }
  }
}

}  // namespace
}  // namespace norv
