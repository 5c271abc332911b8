// The `Server` state: the current server, the one shared HTTP client and the live
// session's caches. Created once at start-up and never destroyed; any thread may use it.
// Each changeable field has its own mutex, taken only to copy a value in or out (or to
// update a map) and never across a wait. Only a place choice holds more than one: the lock
// of `places` first, then the settings file's lock (edit_config), then the lock of `url`;
// nothing takes them in another order. A start of this computer's server makes its choice
// while it holds its own start lock (`Local::starting`), which comes before all three.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/locked.h"
#include "base/result.h"
#include "net/http_client.h"
#include "shell/cookies.h"

namespace norv {

// Choosing a place (a server, or this computer) saves the settings, sets the current server
// and restarts the main window as one step under this lock, and is counted, so that a
// start of this computer that began before another choice gives way to it. The lock is
// taken before the settings' and the current server's (see above).
class PlaceChoices {
 public:
  uint64_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Runs `choose` (quick: no network wait) under the lock and counts it.
  template <class F>
  auto choose(F&& choose) {
    std::lock_guard lock(mutex_);
    counted();
    return choose();
  }
  // Runs `choose` as above unless a place was chosen after `since`; whether it ran.
  template <class F>
  bool choose_unless_chosen_since(uint64_t since, F&& choose) {
    std::lock_guard lock(mutex_);
    if (count_ != since) return false;
    counted();
    choose();
    return true;
  }
  // The chosen place went away by itself: `lose` (quick) runs under the lock and gives why,
  // or none when what went away was no longer the chosen place. The reason stays, for the
  // connect page, until the next choice of any place.
  template <class F>
  void lose(F&& lose) {
    std::lock_guard lock(mutex_);
    if (std::optional<std::string> why = lose()) notice_ = std::move(*why);
  }
  // Starting the chosen place failed with `why`, kept for the connect page the same way,
  // unless a place was chosen after `since` (the failure is then old news).
  void failed_unless_chosen_since(uint64_t since, std::string why) {
    std::lock_guard lock(mutex_);
    if (count_ == since) notice_ = std::move(why);
  }
  std::optional<std::string> notice() const {
    std::lock_guard lock(mutex_);
    return notice_;
  }

 private:
  void counted() {
    ++count_;
    notice_.reset();
  }

  mutable std::mutex mutex_;
  uint64_t count_ = 0;
  std::optional<std::string> notice_;
};

// The main window's answer to the sign-in's cookie question. Either list is none when the
// web view failed to give it.
struct MainWindowCookies {
  std::optional<std::vector<WebCookie>> for_url;  // the cookies it would send to the URL
  std::optional<std::vector<WebCookie>> all;      // every cookie it holds
};

// What the client lends this area. Filled once when the state is made; an empty function
// means "not there": no cookies, no tray, no notification, success for the windows.
struct ServerHooks {
  // The main window's cookies (see `web_view_cookies`), asked on the main thread and waited
  // for with a time limit. Blocking; never called on the main thread.
  std::function<Result<std::vector<WebCookie>>(const std::string& url, CookieScope scope)>
      main_window_cookies;
  // Recounts what the tray shows. Any thread; called with no lock of this state held.
  std::function<void()> refresh_tray;
  // A desktop notification; failures are the shell's to ignore. Any thread.
  std::function<void(const std::string& title, const std::string& body)> show_notification;
  // Closes the main and connect windows and reopens the main window on the new server.
  std::function<Status()> restart_main_window;
  // Posts the job that shows and focuses the main window (or creates it).
  std::function<Status()> open_main_window;
};

struct Server {
  Server(std::shared_ptr<const HttpClient> client, std::optional<std::string> url,
         ServerHooks hooks = {});

  const std::shared_ptr<const HttpClient> client;
  // Normalised ("https://host[:port]", no trailing slash) or "http://127.0.0.1:port".
  Locked<std::optional<std::string>> url;
  Locked<std::map<std::string, std::string>> threads;  // thread id -> status
  Locked<std::map<std::string, std::string>> bots;     // bot id -> display name
  Locked<std::map<std::string, std::chrono::steady_clock::time_point>> notified;  // tag -> shown
  Locked<bool> connected;  // the live session's socket is open
  PlaceChoices places;
  const ServerHooks hooks;
};

// A copy of the current server URL. Any thread, the main thread included.
std::optional<std::string> current_server(const Server& server);

// The cookie names that prove a sign-in.
bool is_session_cookie_name(std::string_view name);

// The sign-in rule on the web view's answer: the cookies for the URL when one of them is
// a session cookie; else those of all cookies whose domain, leading dots removed, is
// exactly `host`; none when the cookies in hand hold no session cookie. The result is
// every cookie in hand as "name=value", joined with "; ".
std::optional<std::string> choose_session_cookie_header(const MainWindowCookies& cookies,
                                                        const std::optional<std::string>& host);

// The `cookie` header value that proves the user's sign-in, read afresh from the main
// window: the cookies for the URL, and all of them only when those hold no session cookie.
// None when the window is gone or did not answer. Blocking (it waits for the main thread):
// never call it on the main thread.
std::optional<std::string> session_cookie_header(const Server& server);

}  // namespace norv
