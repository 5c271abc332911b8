// The GTK tests' waits on the main loop and their scripts in a window's page, each with a
// time limit so that a hang fails.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/main_thread.h"
#include "shell/windows.h"

namespace norv::testing {

// Runs the main loop until `done` holds or the time is up; returns whether it held.
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return true;
}

// Runs every job posted so far (jobs run in the order they were posted).
inline void run_posted_jobs() {
  bool reached = false;
  post_main([&] { reached = true; });
  run_until([&] { return reached; });
}

// The string value of a script expression in a window's page (a promise is awaited);
// none on failure or after 10 s.
inline std::optional<std::string> page_string(std::string_view label,
                                              const std::string& expression) {
  ShellWindow* window = find_window(label);
  if (!window) return std::nullopt;
  struct Outcome {
    bool done = false;
    std::optional<std::string> value;
  };
  auto* outcome = new Outcome;  // kept when the wait times out: the call may still finish
  const std::string body = "return (" + expression + ");";
  webkit_web_view_call_async_javascript_function(
      window->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, nullptr)) {
          char* text = jsc_value_to_string(value);
          out->value = text;
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      outcome);
  if (!run_until([&] { return outcome->done; }, std::chrono::seconds(10))) return std::nullopt;
  std::optional<std::string> value = std::move(outcome->value);
  delete outcome;
  return value;
}

}  // namespace norv::testing
