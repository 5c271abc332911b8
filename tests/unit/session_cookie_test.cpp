/*
 * Tests how the session cookie header is chosen from the cookies the main window reports. The
 * cookies for the server's URL come first; when they hold no session cookie, every cookie whose
 * domain matches the server's host is tried. session_cookie_header ties this to a Server, taking
 * the URL from server.url and the cookies from the main_window_cookies hook.
 */
#include <gtest/gtest.h>

#include "server/server_state.h"

namespace norv {
namespace {

using Cookies = std::vector<WebCookie>;

TEST(SessionCookieHeader, SelectionRule) {
  const Cookies named_a_session_b = {
      {"a", "1", "example.org"}, {"norv_session", "s", "example.org"}, {"b", "2", std::nullopt}};
  const Cookies domain_cloud = {{"x", "0", "other.org"},
                                {"norv_cloud", "c", ".example.org"},
                                {"y", "9", "..example.org"},
                                {"z", "8", std::nullopt}};
  struct Case {
    const char* name;
    std::optional<Cookies> for_url;
    std::optional<Cookies> all;
    std::optional<std::string> host;
    std::optional<std::string> expected;
  };
  // Once one of the URL's cookies is named exactly norv_session or norv_cloud, all of the URL's
  // cookies are used, joined as name=value with "; " in their order. Otherwise the all-cookies
  // list is searched, keeping only entries whose domain, after its leading dots, equals the host
  // byte for byte. These must include a session cookie, and the URL's own cookies are not added. A
  // failed URL list gives no header even when the wider list would match, and a failed wider list
  // ends the fallback.
  const Case cases[] = {
      {"all cookies for the URL go, in order", named_a_session_b, std::nullopt, "example.org",
       "a=1; norv_session=s; b=2"},
      {"norv_cloud counts too", Cookies{{"norv_cloud", "c", std::nullopt}}, std::nullopt,
       "example.org", "norv_cloud=c"},
      {"no session cookie anywhere", Cookies{{"a", "1", "example.org"}, {"b", "2", "example.org"}},
       Cookies{{"a", "1", "example.org"}}, "example.org", std::nullopt},
      {"fallback finds a domain cookie", Cookies{{"a", "1", "example.org"}}, domain_cloud,
       "example.org", "norv_cloud=c; y=9"},
      {"fallback drops the URL's own cookies", Cookies{{"a", "1", "example.org"}}, domain_cloud,
       "example.org", "norv_cloud=c; y=9"},
      {"fallback needs the exact host", Cookies{}, domain_cloud, "app.example.org", std::nullopt},
      {"fallback compares byte for byte", Cookies{}, domain_cloud, "Example.org", std::nullopt},
      {"fallback without a host", Cookies{}, domain_cloud, std::nullopt, std::nullopt},
      {"fallback when all cookies failed", Cookies{}, std::nullopt, "example.org", std::nullopt},
      {"the URL's cookies failed", std::nullopt, domain_cloud, "example.org", std::nullopt},
      {"a similar name is no session cookie", Cookies{{"norv_sessions", "1", "example.org"}},
       Cookies{}, "example.org", std::nullopt},
      {"empty values are kept",
       Cookies{{"norv_session", "", std::nullopt}, {"e", "", std::nullopt}}, std::nullopt,
       "example.org", "norv_session=; e="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_session_cookie_header({c.for_url, c.all}, c.host), c.expected) << c.name;
  }
}

TEST(SessionCookieHeader, AsksTheMainWindowForTheCurrentServer) {
  std::vector<std::string> asked;
  bool window_gone = false;
  ServerHooks hooks;
  hooks.main_window_cookies = [&](const std::string& url,
                                  CookieScope scope) -> Result<std::vector<WebCookie>> {
    // Only URL-scope requests are recorded, so asked shows which server URLs the lookup used.
    if (scope == CookieScope::for_url) asked.push_back(url);
    if (window_gone) return error("The window closed");
    if (scope == CookieScope::for_url) return Cookies{};
    return Cookies{{"norv_cloud", "c", ".example.org"}};
  };
  // Starts with no URL, so the first lookup must answer without calling the hook.
  Server server(*HttpClient::create(), std::nullopt, hooks);
  EXPECT_EQ(session_cookie_header(server), std::nullopt);
  EXPECT_TRUE(asked.empty());  // no server: the window is not asked

  server.url.set("https://example.org");
  EXPECT_EQ(session_cookie_header(server), "norv_cloud=c");
  // The host here is app.example.org, which the .example.org cookie does not match exactly, so no
  // header results.
  server.url.set("http://app.example.org:8080");
  EXPECT_EQ(session_cookie_header(server), std::nullopt);
  EXPECT_EQ(asked,
            (std::vector<std::string>{"https://example.org", "http://app.example.org:8080"}));

  server.url.set("https://example.org");
  // A hook error is treated as not signed in rather than handed back.
  window_gone = true;
  EXPECT_EQ(session_cookie_header(server), std::nullopt);
}

TEST(SessionCookieHeader, NoHookMeansNotSignedIn) {
  // Without a hook there is nothing to ask, so even a set URL gives no header.
  Server server(*HttpClient::create(), "https://example.org");
  EXPECT_EQ(session_cookie_header(server), std::nullopt);
}

}  // namespace
}  // namespace norv
