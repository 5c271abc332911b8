// A `Server` state for tests whose shell hooks record what they were asked to do.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/server_state.h"

namespace norv::testing {

// Shared by a test and its server's hooks: every hook reads and writes it under `mutex`, and
// `changed` is notified only for tray refreshes and notifications.
struct ShellRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> notifications;  // title, body
  int tray_refreshes = 0;
  int cookie_questions = 0;
  int restarts = 0;
  int shows = 0;
  std::optional<std::vector<WebCookie>> cookies = std::vector<WebCookie>{
      {"norv_session", "s3cret", "127.0.0.1"}, {"theme", "dark", "127.0.0.1"}};
  bool window_gone = false;

  // Waits (at most `limit`) until `done` holds; returns whether it did.
  template <class F>
  bool wait_for(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    // The predicate receives the record itself and runs with the mutex held, so it may read fields
    // directly.
    return changed.wait_for(lock, limit, [&] { return done(*this); });
  }
};

inline ServerHooks recording_hooks(const std::shared_ptr<ShellRecord>& record) {
  ServerHooks hooks;
  hooks.main_window_cookies = [record](const std::string&,
                                       CookieScope scope) -> Result<std::vector<WebCookie>> {
    std::lock_guard lock(record->mutex);
    // Only questions asked for a URL are counted; the hook answers every scope the same way.
    if (scope == CookieScope::for_url) ++record->cookie_questions;
    if (record->window_gone || !record->cookies) return error("The window closed");
    return *record->cookies;
  };
  hooks.refresh_tray = [record] {
    std::lock_guard lock(record->mutex);
    ++record->tray_refreshes;
    record->changed.notify_all();
  };
  hooks.show_notification = [record](const std::string& title, const std::string& body) {
    std::lock_guard lock(record->mutex);
    record->notifications.emplace_back(title, body);
    record->changed.notify_all();
  };
  // Restart and open succeed without notifying `changed`, so tests read these counters after the
  // call returns instead of waiting on them.
  hooks.restart_main_window = [record] {
    std::lock_guard lock(record->mutex);
    ++record->restarts;
    return Status{};
  };
  hooks.open_main_window = [record] {
    std::lock_guard lock(record->mutex);
    ++record->shows;
    return Status{};
  };
  return hooks;
}

// `limit` is the client's request time limit; the 60 s default is long enough for ordinary tests,
// and hang tests pass a short one.
inline std::unique_ptr<Server> make_server(
    std::optional<std::string> url, const std::shared_ptr<ShellRecord>& record,
    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto client = HttpClient::create(limit);
  return std::make_unique<Server>(*client, std::move(url), recording_hooks(record));
}

}  // namespace norv::testing
