// The main window's cookies, asked on the main thread and waited for from a task with a
// time limit. Never call these on the main thread.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "server/server_state.h"

namespace norv {

// The cookies the main window would send to `url`, and all its cookies when those hold no
// session cookie. None when the window is gone or the question timed out.
std::optional<MainWindowCookies> main_window_cookies(const std::string& url);

// Every cookie the main window's web view has for `url`, in its order. The error is "The
// window closed" without a main window, else the web view's own text.
Result<std::vector<WebCookie>> web_view_cookies(const std::string& url);

}  // namespace norv
