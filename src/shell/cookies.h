// The main window's cookies, asked on the main thread and waited for from a task with a
// time limit. Never call these on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norv {

// One cookie of the main window's web view.
struct WebCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  bool operator==(const WebCookie&) const = default;
};

// The main window's answer to one cookie question. Either list is none when the web view
// failed to give it.
struct MainWindowCookies {
  std::optional<std::vector<WebCookie>> for_url;  // the cookies it would send to the URL
  std::optional<std::vector<WebCookie>> all;      // every cookie it holds
};

// The cookies the main window would send to `url`, and all its cookies when those hold no
// cookie that `is_session_cookie` accepts. None when the window is gone or the question
// timed out.
std::optional<MainWindowCookies> main_window_cookies(
    const std::string& url, const std::function<bool(std::string_view name)>& is_session_cookie);

// Every cookie the main window's web view has for `url`, in its order. The error is "The
// window closed" without a main window, else the web view's own text.
Result<std::vector<WebCookie>> web_view_cookies(const std::string& url);

}  // namespace norv
