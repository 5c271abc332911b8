#include "shell/cookies.h"

#include <chrono>
#include <future>
#include <memory>

#include <webkit2/webkit2.h>

#include "shell/main_thread.h"
#include "shell/windows.h"

namespace norv {
namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(10);

struct CookieQuestion {
  std::promise<std::optional<MainWindowCookies>> answer;
  WebKitCookieManager* manager = nullptr;
  MainWindowCookies cookies;
  std::function<bool(std::string_view)> is_session_cookie;
};

std::optional<std::vector<WebCookie>> take_cookies(GList* list, bool ok) {
  if (!ok) return std::nullopt;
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

bool has_session_cookie(const CookieQuestion& question) {
  const auto& cookies = question.cookies.for_url;
  if (!cookies || !question.is_session_cookie) return false;
  for (const auto& cookie : *cookies)
    if (question.is_session_cookie(cookie.name)) return true;
  return false;
}

void on_all_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieQuestion> question(static_cast<CookieQuestion*>(data));
  GError* err = nullptr;
  GList* list =
      webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &err);
  question->cookies.all = take_cookies(list, !err);
  if (err) g_error_free(err);
  question->answer.set_value(question->cookies);
}

void on_url_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  auto* question = static_cast<CookieQuestion*>(data);
  GError* err = nullptr;
  GList* list =
      webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &err);
  question->cookies.for_url = take_cookies(list, !err);
  if (err) g_error_free(err);
  if (has_session_cookie(*question)) {
    question->answer.set_value(question->cookies);
    delete question;
    return;
  }
  // No session cookie for the address itself: the domain fallback needs all of them.
  webkit_cookie_manager_get_all_cookies(question->manager, nullptr, on_all_cookies, question);
}

struct UrlCookiesQuestion {
  std::promise<Result<std::vector<WebCookie>>> answer;
};

void on_cookies_for_url(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<UrlCookiesQuestion> question(static_cast<UrlCookiesQuestion*>(data));
  GError* err = nullptr;
  GList* list =
      webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &err);
  if (err) {
    question->answer.set_value(error(err->message));
    g_error_free(err);
    return;
  }
  question->answer.set_value(*take_cookies(list, true));
}

}  // namespace

Result<std::vector<WebCookie>> web_view_cookies(const std::string& url) {
  auto* question = new UrlCookiesQuestion();
  auto future = question->answer.get_future();
  post_main([question, url] {
    ShellWindow* main = find_window("main");
    if (!main) {
      question->answer.set_value(error("The window closed"));
      delete question;
      return;
    }
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
        webkit_web_view_get_website_data_manager(main->view));
    webkit_cookie_manager_get_cookies(manager, url.c_str(), nullptr, on_cookies_for_url, question);
  });
  if (future.wait_for(kAnswerLimit) != std::future_status::ready)
    return error("The main window didn't answer in time");
  return future.get();
}

std::optional<MainWindowCookies> main_window_cookies(
    const std::string& url, const std::function<bool(std::string_view name)>& is_session_cookie) {
  auto* question = new CookieQuestion();
  question->is_session_cookie = is_session_cookie;
  auto future = question->answer.get_future();
  post_main([question, url] {
    ShellWindow* main = find_window("main");
    if (!main) {
      question->answer.set_value(std::nullopt);
      delete question;
      return;
    }
    question->manager = webkit_website_data_manager_get_cookie_manager(
        webkit_web_view_get_website_data_manager(main->view));
    webkit_cookie_manager_get_cookies(question->manager, url.c_str(), nullptr, on_url_cookies,
                                      question);
  });
  // A late answer lands in the shared state the future keeps alive.
  if (future.wait_for(kAnswerLimit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace norv
