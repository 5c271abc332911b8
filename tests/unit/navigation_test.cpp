#include "client/navigation.h"

#include <gtest/gtest.h>

#include "manifest/identity.h"

namespace norv {
namespace {

// One line per decision, so tables can say what they expect.
std::string describe(const NavigationDecision& decision) {
  return std::visit(
      [](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, AllowNavigation>) return "allow";
        if constexpr (std::is_same_v<D, CancelNavigation>) return "cancel";
        if constexpr (std::is_same_v<D, OpenInBrowser>) return "browser " + d.address;
        if constexpr (std::is_same_v<D, UpdateRoute>) return "update";
        if constexpr (std::is_same_v<D, ChimeRoute>)
          return d.kind == ChimeKind::begin ? "chime begin" : "chime confirm";
        if constexpr (std::is_same_v<D, RecordRoute>) return "record [" + d.meeting + "]";
        if constexpr (std::is_same_v<D, LendRoute>) return "lend";
        if constexpr (std::is_same_v<D, LendScreenRoute>)
          return "lend-screen [" + d.bot + "] [" + d.name + "]";
        if constexpr (std::is_same_v<D, OnboardedRoute>) return "onboarded";
        if constexpr (std::is_same_v<D, SigninRoute>) return "signin";
        if constexpr (std::is_same_v<D, WorkspacesRoute>) {
          std::string text = "workspaces";
          for (const auto& w : d.list) text += " " + w.slug + "=" + w.name;
          return text;
        }
        if constexpr (std::is_same_v<D, MoveRoute>) return "move [" + d.workspace + "]";
        if constexpr (std::is_same_v<D, BringInRoute>)
          return d.cancel ? "bring-in cancel" : "bring-in";
        if constexpr (std::is_same_v<D, SwitchRoute>)
          return "switch [" + d.to + "]" + (d.workspace ? " [" + *d.workspace + "]" : "");
      },
      decision);
}

NavigationContext context_for(const std::string& server, bool this_computer = false) {
  auto url = Url::parse(server);
  EXPECT_TRUE(url.ok()) << server;
  return make_navigation_context(server, *url,
                                 this_computer ? std::optional<std::string>("this-computer")
                                               : std::optional<std::string>(server));
}

struct NavigationCase {
  const char* address;
  const char* expected;
};

void expect_table(const NavigationContext& context, std::initializer_list<NavigationCase> cases,
                  bool main_frame = true) {
  for (const auto& c : cases)
    EXPECT_EQ(describe(route_navigation(context, std::string_view(c.address), main_frame)),
              c.expected)
        << c.address;
}

TEST(NavigationContext, FilledFromTheWindowsAddress) {
  auto cloud = context_for(std::string(CLOUD_URL));
  EXPECT_TRUE(cloud.is_cloud);
  EXPECT_FALSE(cloud.is_this_computer);
  EXPECT_EQ(cloud.main_origin, std::string(CLOUD_URL));

  auto cloud_with_slash = context_for(std::string(CLOUD_URL) + "/");
  EXPECT_FALSE(cloud_with_slash.is_cloud);  // exact text, not the same origin

  auto local = context_for("http://127.0.0.1:47310", true);
  EXPECT_TRUE(local.is_this_computer);
  EXPECT_FALSE(local.is_cloud);
  EXPECT_EQ(local.main_origin, "http://127.0.0.1:47310");

  auto differs =
      make_navigation_context("http://h", *Url::parse("http://h"), std::string("This-Computer"));
  EXPECT_FALSE(differs.is_this_computer);
}

TEST(NavigationRule, WebAddressesOfTheMainWindow) {
  const auto context = context_for("https://norv.example.org:8443");
  expect_table(
      context,
      {
          {"https://norv.example.org:8443/threads/7?x=1#a", "allow"},
          {"https://NORV.example.org:8443/", "allow"},  // hosts are compared after parsing
          {"https://norv.example.org/", "browser https://norv.example.org/"},  // other port
          {"http://norv.example.org:8443/", "browser http://norv.example.org:8443/"},
          {"https://other.example/page", "browser https://other.example/page"},
          {"mailto:someone@example.org", "browser mailto:someone@example.org"},
          {"about:blank", "allow"},
          {"about:srcdoc", "allow"},
          {"data:text/html,hi", "allow"},
          {"blob:https://other.example/1234", "allow"},
          {"file:///etc/passwd", "cancel"},
          {"ftp://files.example/x", "cancel"},
          {"tel:+123", "cancel"},
          {"javascript:alert(1)", "cancel"},
          {"not an address", "cancel"},
      });
}

TEST(NavigationRule, DefaultPortIsTheSameOrigin) {
  expect_table(
      context_for(std::string(CLOUD_URL)),
      {{"https://app.norv.dev:443/signin", "allow"},
       {"https://app.norv.dev.evil.example/", "browser https://app.norv.dev.evil.example/"}});
}

TEST(NavigationRule, IdentityProviderSignInPagesLoadInPlace) {
  const auto context = context_for("https://norv.example.org");
  expect_table(
      context,
      {
          {"https://accounts.google.com/o/oauth2/auth?x=1", "allow"},
          {"https://ACCOUNTS.Google.COM/", "allow"},
          {"https://accounts.youtube.com/accounts/SetSID", "allow"},
          {"https://accounts.google.de/", "allow"},
          {"https://accounts.google.co.uk/ServiceLogin", "allow"},
          {"https://accounts.google.com.au/", "allow"},
          {"https://accounts.google.com:444/", "allow"},
          {"http://accounts.google.com/", "browser http://accounts.google.com/"},
          {"https://accounts.google.info/", "browser https://accounts.google.info/"},
          {"https://accounts.google.co.info/", "browser https://accounts.google.co.info/"},
          {"https://accounts.google.c/", "browser https://accounts.google.c/"},
          {"https://accounts.google.co.uk.evil/", "browser https://accounts.google.co.uk.evil/"},
          {"https://accounts.google.x1/", "browser https://accounts.google.x1/"},
          {"https://evilaccounts.google.com/", "browser https://evilaccounts.google.com/"},
          {"https://accounts.google.com.evil.example/",
           "browser https://accounts.google.com.evil.example/"},
          {"https://accounts.google.com./", "browser https://accounts.google.com./"},
      });
}

TEST(IdentityProviderHosts, StemAndLabels) {
  struct HostCase {
    const char* host;
    bool match;
  };
  for (const auto& c : std::initializer_list<HostCase>{{"accounts.google.com", true},
                                                       {"accounts.youtube.com", true},
                                                       {"accounts.google.fr", true},
                                                       {"accounts.google.co.jp", true},
                                                       {"accounts.google.com.br", true},
                                                       {"accounts.google.", false},
                                                       {"accounts.google", false},
                                                       {"accounts.google.co.", false},
                                                       {"accounts.google..uk", false},
                                                       {"accounts.google.a.b.c", false},
                                                       {"accounts.google.DE", false},
                                                       {"accounts.youtube.de", false},
                                                       {"accounts.google.abcd", false}}) {
    EXPECT_EQ(is_identity_provider_host(c.host), c.match) << c.host;
  }
}

TEST(ActionLinks, RoutesInTheirOrder) {
  const auto context = context_for("https://norv.example.org");
  expect_table(
      context,
      {
          {"norv-desktop://update", "update"},
          {"norv-desktop://update/any/path?x=1", "update"},
          {"norv-desktop://chime?on=1", "chime begin"},
          {"norv-desktop://chime?on=true", "chime confirm"},
          {"norv-desktop://chime?on=0", "chime confirm"},
          {"norv-desktop://chime", "chime confirm"},
          {"norv-desktop://chime?on=0&on=1", "chime begin"},
          {"norv-desktop://chime?on=1&on=0", "chime begin"},
          {"norv-desktop://record", "cancel"},
          {"norv-desktop://record?meeting=", "record []"},
          {"norv-desktop://record?meeting=m%201&meeting=second", "record [m 1]"},
          {"norv-desktop://lend", "lend"},
          {"norv-desktop://lend-screen?bot=b7&name=Ann+Lee", "lend-screen [b7] [Ann Lee]"},
          {"norv-desktop://lend-screen", "lend-screen [] []"},
          {"norv-desktop://onboarded", "onboarded"},
          {"norv-desktop://open?url=https%3A%2F%2Fdocs.example%2Fa%3Fb%3Dc",
           "browser https://docs.example/a?b=c"},
          {"norv-desktop://open?url=HTTP://Docs.Example", "browser http://docs.example/"},
          {"norv-desktop://open?url=mailto:help@example.org", "browser mailto:help@example.org"},
          {"norv-desktop://open?url=ftp://files.example/", "cancel"},
          {"norv-desktop://open?url=file:///etc/passwd", "cancel"},
          {"norv-desktop://open?url=not+a+url", "cancel"},
          {"norv-desktop://open", "cancel"},
          {"norv-desktop://signin", "signin"},
          // Capitals match no route; without `to` nothing happens.
          {"norv-desktop://UPDATE", "cancel"},
          {"norv-desktop://Signin?to=x", "switch [x]"},
          {"norv-desktop://elsewhere?to=https%3A%2F%2Fs.example&to=second",
           "switch [https://s.example]"},
          {"norv-desktop://elsewhere", "cancel"},
          {"norv-desktop:?to=this-computer", "switch [this-computer]"},
          {"norv-desktop:///?to=a&workspace=w+1", "switch [a] [w 1]"},
      });
}

TEST(ActionLinks, ConditionsOnTheWindow) {
  const auto cloud = context_for(std::string(CLOUD_URL));
  const auto server = context_for("https://norv.example.org");
  const auto local = context_for("http://127.0.0.1:47310", true);
  const char* list =
      "norv-desktop://workspaces?list=%5B%7B%22slug%22%3A%22a%22%2C%22name%22%3A%22A%22%7D%5D";
  expect_table(cloud, {
                          {list, "workspaces a=A"},
                          {"norv-desktop://workspaces?list=[]", "workspaces"},
                          {"norv-desktop://workspaces?list=nope", "cancel"},
                          {"norv-desktop://workspaces", "cancel"},
                          {"norv-desktop://move?workspace=a", "cancel"},
                          {"norv-desktop://bring-in", "bring-in"},
                          {"norv-desktop://bring-in?cancel", "bring-in cancel"},
                          {"norv-desktop://bring-in?x=1&cancel=0", "bring-in cancel"},
                      });
  expect_table(server, {
                           {list, "cancel"},
                           {"norv-desktop://move?workspace=a", "cancel"},
                           {"norv-desktop://bring-in?cancel", "cancel"},
                       });
  expect_table(local, {
                          {list, "cancel"},
                          {"norv-desktop://move?workspace=a&workspace=b", "move [a]"},
                          {"norv-desktop://move", "cancel"},
                          {"norv-desktop://bring-in", "cancel"},
                      });
}

TEST(ActionLinks, SubframesCannotRunRoutes) {
  const auto cloud = context_for(std::string(CLOUD_URL));
  expect_table(cloud,
               {
                   {"norv-desktop://update", "cancel"},
                   {"norv-desktop://signin", "cancel"},
                   {"norv-desktop://x?to=this-computer", "cancel"},
                   // Other rules stay the same in a frame.
                   {"https://app.norv.dev/embed", "allow"},
                   {"about:blank", "allow"},
                   {"https://other.example/", "browser https://other.example/"},
               },
               /*main_frame=*/false);
}

TEST(ActionLinks, WorkspacesListsAreLimited) {
  std::string list = "[";
  for (int i = 0; i < 60; ++i) {
    if (i) list += ",";
    list += "{\"slug\":\"s" + std::to_string(i) + "\",\"name\":\"N\"}";
  }
  list += "]";
  std::string address = "norv-desktop://workspaces?list=";
  for (char c : list) {  // percent-encode the JSON
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
    address += buf;
  }
  auto decision =
      route_navigation(context_for(std::string(CLOUD_URL)), std::string_view(address), true);
  auto* route = std::get_if<WorkspacesRoute>(&decision);
  ASSERT_NE(route, nullptr);
  ASSERT_EQ(route->list.size(), 50u);
  EXPECT_EQ(route->list.front().slug, "s0");
  EXPECT_EQ(route->list.back().slug, "s49");
}

TEST(QueryReaders, FirstPairAndFormDecoding) {
  auto url = Url::parse("norv-desktop://x?list=a+b%2B&list=second&workspace=&cancel&bot=%E2%9C%93");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(query_list(*url), "a b+");
  EXPECT_EQ(query_workspace(*url), "");
  EXPECT_TRUE(query_has_cancel(*url));
  EXPECT_EQ(query_param(*url, "bot"), "\xE2\x9C\x93");
  EXPECT_EQ(query_param(*url, "name"), "");

  auto bare = Url::parse("norv-desktop://x");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(query_list(*bare), std::nullopt);
  EXPECT_EQ(query_workspace(*bare), std::nullopt);
  EXPECT_FALSE(query_has_cancel(*bare));

  auto near = Url::parse("norv-desktop://x?cancelled=1&Cancel=1");
  ASSERT_TRUE(near.ok());
  EXPECT_FALSE(query_has_cancel(*near));
}

TEST(LinkClicks, TakenOverByTheOpener) {
  struct ClickCase {
    LinkClick click;
    bool taken;
  };
  const ClickCase cases[] = {
      {{.button = 1, .target_blank = true, .scheme = "https"}, true},
      {{.button = 1, .target_blank = true, .scheme = "http"}, true},
      {{.button = 1, .target_blank = true, .scheme = "mailto"}, true},
      {{.button = 1, .target_blank = true, .scheme = "tel"}, true},
      {{.button = 1, .ctrl = true, .scheme = "https"}, true},
      {{.button = 1, .shift = true, .scheme = "https"}, true},
      {{.button = 1, .scheme = "https"}, false},  // plain click in the same tab
      {{.button = 1, .target_blank = true, .scheme = "ftp"}, false},
      {{.button = 1, .target_blank = true, .scheme = "norv-desktop"}, false},
      {{.button = 2, .target_blank = true, .scheme = "https"}, false},
      {{.button = 3, .ctrl = true, .scheme = "https"}, false},
      {{.button = 1, .alt = true, .target_blank = true, .scheme = "https"}, false},
      {{.button = 1, .ctrl = true, .meta = true, .scheme = "https"}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(link_click_taken_over(cases[i].click), cases[i].taken) << "case " << i;
}

}  // namespace
}  // namespace norv

namespace norv {
namespace {

TEST(NeedsMainFrame, OnlyRoutesThatStartWorkWaitForTheFrame) {
  NavigationContext cloud;
  cloud.server = "https://app.norv.dev";
  cloud.main_origin = "https://app.norv.dev";
  cloud.is_cloud = true;
  struct FrameCase {
    const char* link;
    bool needs;
  };
  const FrameCase cases[] = {
      {"norv-desktop://chime?on=1", false},
      {"norv-desktop://onboarded", false},
      {"norv-desktop://workspaces?list=%5B%5D", false},
      {"norv-desktop://open?url=ftp://x", false},  // refused anyway
      {"norv-desktop://open?url=https://example.org", true},
      {"norv-desktop://update", true},
      {"norv-desktop://record?meeting=m1", true},
      {"norv-desktop://lend", true},
      {"norv-desktop://lend-screen?bot=b", true},
      {"norv-desktop://signin", true},
      {"norv-desktop://bring-in", true},
      {"norv-desktop://x?to=this-computer", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs_main_frame(route_navigation(cloud, c.link, true)), c.needs) << c.link;
  }
}

}  // namespace
}  // namespace norv
