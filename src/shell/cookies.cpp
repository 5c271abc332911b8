/*
 * Reads a window's WebKit cookies for another thread. web_view_cookies allocates a question that
 * holds a promise, posts a job to the main thread that starts the asynchronous cookie-manager
 * call, and waits up to ten seconds on the future. on_cookies, run by WebKit on completion, takes
 * ownership of the question and fulfils the promise. cookie_header_text formats the result as a
 * cookie header.
 */
#include "shell/cookies.h"

#include <chrono>
#include <future>
#include <memory>

#include <webkit2/webkit2.h>

#include "shell/main_thread.h"
#include "shell/windows.h"

namespace norv {
namespace {

constexpr auto ANSWER_LIMIT = std::chrono::seconds(10);

struct CookiesQuestion {
  std::promise<Result<std::vector<WebCookie>>> answer;
  CookieScope scope = CookieScope::for_url;
};

// Takes ownership of `list`: name, value and domain are copied out before every SoupCookie is
// freed. An empty domain string becomes none.
std::vector<WebCookie> take_cookies(GList* list) {
  std::vector<WebCookie> cookies;
  for (GList* item = list; item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    const char* domain = soup_cookie_get_domain(cookie);
    cookies.push_back({soup_cookie_get_name(cookie), soup_cookie_get_value(cookie),
                       domain && domain[0] ? std::optional<std::string>(domain) : std::nullopt});
  }
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  return cookies;
}

void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  // The unique_ptr frees the question on both the error path and the success path.
  std::unique_ptr<CookiesQuestion> question(static_cast<CookiesQuestion*>(data));
  auto* manager = WEBKIT_COOKIE_MANAGER(source);
  GError* err = nullptr;
  GList* list = question->scope == CookieScope::all
                    ? webkit_cookie_manager_get_all_cookies_finish(manager, result, &err)
                    : webkit_cookie_manager_get_cookies_finish(manager, result, &err);
  if (err) {
    question->answer.set_value(error(err->message));
    g_error_free(err);
    return;
  }
  question->answer.set_value(take_cookies(list));
}

}  // namespace

Result<std::vector<WebCookie>> web_view_cookies(std::string_view label, const std::string& url,
                                                CookieScope scope) {
  auto* question = new CookiesQuestion();
  question->scope = scope;
  auto future = question->answer.get_future();
  post_main([question, window = std::string(label), url] {
    ShellWindow* shown = find_window(window);
    if (!shown) {
      question->answer.set_value(error("The window closed"));
      delete question;
      return;
    }
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
        webkit_web_view_get_website_data_manager(shown->view));
    if (question->scope == CookieScope::all)
      webkit_cookie_manager_get_all_cookies(manager, nullptr, on_cookies, question);
    else
      webkit_cookie_manager_get_cookies(manager, url.c_str(), nullptr, on_cookies, question);
  });
  // A late answer lands in the shared state the future keeps alive.
  if (future.wait_for(ANSWER_LIMIT) != std::future_status::ready)
    return error("The window didn't answer in time");
  // Gives either the cookie list or the WebKit error message set in on_cookies.
  return future.get();
}

std::string cookie_header_text(const std::vector<WebCookie>& cookies) {
  std::string text;
  for (const WebCookie& cookie : cookies) {
    if (!text.empty()) text += "; ";
    // Name and value are joined as they are, with no escaping: two cookies give "a=1; b=2". An
    // empty list gives an empty string.
    text += cookie.name + "=" + cookie.value;
  }
  return text;
}

}  // namespace norv
