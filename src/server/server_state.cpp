/*
 * Holds the current server URL and reads the sign-in cookies from the main window.
 * session_cookie_header asks the hook first for the cookies the window would send to the URL and,
 * only when none of them is a session cookie, for all cookies. choose_session_cookie_header then
 * applies the sign-in rule to those lists and formats the header.
 */
#include "server/server_state.h"

#include <algorithm>

#include "base/url.h"

namespace norv {

Server::Server(std::shared_ptr<const HttpClient> client_in, std::optional<std::string> url_in,
               ServerHooks hooks_in)
    : client(std::move(client_in)), url(std::move(url_in)), hooks(std::move(hooks_in)) {}

std::optional<std::string> current_server(const Server& server) { return server.url.get(); }

bool is_session_cookie_name(std::string_view name) {
  return name == "norv_session" || name == "norv_cloud";
}

namespace {

bool holds_session_cookie(const std::vector<WebCookie>& cookies) {
  return std::any_of(cookies.begin(), cookies.end(),
                     [](const WebCookie& c) { return is_session_cookie_name(c.name); });
}

std::string_view without_leading_dots(std::string_view domain) {
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return domain;
}

}  // namespace

std::optional<std::string> choose_session_cookie_header(const MainWindowCookies& cookies,
                                                        const std::optional<std::string>& host) {
  if (!cookies.for_url) return std::nullopt;
  // Copied because the domain fallback below may replace the whole list.
  std::vector<WebCookie> in_hand = *cookies.for_url;
  if (!holds_session_cookie(in_hand)) {
    // The web view may not offer a domain cookie for the URL; look for it by domain.
    if (!host || !cookies.all) return std::nullopt;
    // The URL's own cookies are dropped, so only the domain matches go along. A cookie for
    // ".example.com" matches host "example.com", but not "app.example.com".
    in_hand.clear();
    for (const WebCookie& cookie : *cookies.all) {
      // Cookies with no domain never match here.
      if (cookie.domain && without_leading_dots(*cookie.domain) == *host) in_hand.push_back(cookie);
    }
    if (!holds_session_cookie(in_hand)) return std::nullopt;
  }
  // Every cookie goes along; the two names only decide whether the user is signed in.
  return cookie_header_text(in_hand);
}

std::optional<std::string> session_cookie_header(const Server& server) {
  std::optional<std::string> url = current_server(server);
  if (!url || !server.hooks.main_window_cookies) return std::nullopt;
  // The URL is parsed only for its host. An unparsable URL gives none before the window is asked
  // at all.
  Result<Url> parsed = Url::parse(*url);
  if (!parsed) return std::nullopt;
  auto for_url = server.hooks.main_window_cookies(*url, CookieScope::for_url);
  if (!for_url) return std::nullopt;
  MainWindowCookies cookies{*for_url, std::nullopt};
  // The second, blocking hook call is skipped when the URL's cookies already prove a sign-in. If
  // that call fails, cookies.all stays none and the choice gives none.
  if (!holds_session_cookie(*for_url)) {
    // The domain fallback needs all of them.
    if (auto all = server.hooks.main_window_cookies(*url, CookieScope::all)) cookies.all = *all;
  }
  return choose_session_cookie_header(cookies, parsed->host());
}

}  // namespace norv
