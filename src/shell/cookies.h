// A window's cookies, asked on the main thread and waited for from a task with a time
// limit. Never call `web_view_cookies` on the main thread.
#pragma once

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

// Which of a web view's cookies a question asks for.
enum class CookieScope { for_url, all };

// The cookies the web view of window `label` would send to `url` (for_url), or every
// cookie it holds (all), in its order. The error is "The window closed" without such a
// window, a sentence when it did not answer in time, else the web view's own text.
Result<std::vector<WebCookie>> web_view_cookies(std::string_view label, const std::string& url,
                                                CookieScope scope);

// The cookies as one Cookie header value: "a=1; b=2".
std::string cookie_header_text(const std::vector<WebCookie>& cookies);

}  // namespace norv
