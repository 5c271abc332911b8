// For tests of the web views' block of loopback ports: a listener that takes a port as
// another account would, and pages of another origin that try every kind of load. Each
// wait is bounded.
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "main_loop.h"
#include "shell/windows.h"
#include "test_paths.h"

namespace norv::testing {

inline constexpr uid_t NOBODY = 65534;

// tests/fixtures/port_listener.py on 127.0.0.1 and ::1, as `nobody` when asked (only root
// can), else as this account. Ends with the object.
class PortListener {
 public:
  explicit PortListener(bool as_nobody, uint16_t port = 0) {
    std::vector<std::string> args;
    if (as_nobody) {
      args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(NOBODY),
              "--regid=" + std::to_string(NOBODY), "--clear-groups"};
    }
    // The source goes on the command line: the other account may not be able to read the
    // tree (a clone in a private folder).
    std::ifstream script(testing::fixtures_dir() + "/port_listener.py");
    std::stringstream source;
    source << script.rdbuf();
    args.insert(args.end(), {"/usr/bin/python3", "-c", source.str(), std::to_string(port)});
    process_.emplace(args);
    std::string line = process_->read_line(std::chrono::seconds(10));
    if (line.starts_with("PORT ")) port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
  }

  uint16_t port() const { return port_; }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_);
  }

  // The request lines of the connections it accepted so far.
  const std::vector<std::string>& heard() {
    for (std::string line = process_->read_line(std::chrono::milliseconds(20));
         line.starts_with("CONNECTION"); line = process_->read_line(std::chrono::milliseconds(20)))
      heard_.push_back(line);
    return heard_;
  }

 private:
  std::optional<ChildProcess> process_;
  uint16_t port_ = 0;
  std::vector<std::string> heard_;
};

inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  " + line;
  return text;
}

// Runs the main loop for a while, for loads that might still be on their way.
inline void settle(std::chrono::milliseconds time) {
  run_until([] { return false; }, time);
}

// The title of the page a window shows; read from the view, so a page still on its way
// does not hold the test.
inline std::string title_of(const std::string& label) {
  ShellWindow* window = find_window(label);
  const char* title = window ? webkit_web_view_get_title(window->view) : nullptr;
  return title ? title : "";
}

// A window showing a page of another origin (nothing is fetched for the page itself).
inline ShellWindow* other_origin_window(const std::string& label, WindowSpec spec = {}) {
  spec.label = label;
  spec.title = label;
  spec.uri = "about:blank";
  spec.width = 320;
  spec.height = 240;
  auto created = create_window(std::move(spec));
  if (!created) return nullptr;
  webkit_web_view_load_html((*created)->view, "<!doctype html><title>other</title>",
                            "http://other.test/");
  if (!run_until([&] { return title_of(label) == "other"; })) return nullptr;
  return *created;
}

// Every kind of load a page can make of `base`; the outcome of each, once all are over.
inline std::string probe_script(const std::string& base) {
  // BASE is the address tried, WS the same as a WebSocket address.
  std::string script = R"js(Promise.all([
  fetch('BASE/fetch', {mode: 'no-cors'}).then(() => 'fetch loaded', () => 'fetch failed'),
  new Promise(r => {
    const i = new Image(); i.onload = () => r('img loaded'); i.onerror = () => r('img failed');
    i.src = 'BASE/img';
  }),
  new Promise(r => {
    const w = new WebSocket('WS/ws'); w.onopen = () => r('ws open');
    w.onerror = () => r('ws failed'); setTimeout(() => r('ws no answer'), 5000);
  }),
  new Promise(r => {
    const f = document.createElement('iframe'); f.onload = () => r('frame'); f.src = 'BASE/frame';
    document.body.appendChild(f); setTimeout(() => r('frame'), 1000);
  }),
  new Promise(r => {
    const l = document.createElement('link'); l.rel = 'preconnect'; l.href = 'BASE/';
    document.head.appendChild(l); navigator.sendBeacon('BASE/beacon', 'x'); r('sent');
  }),
]).then(outcomes => outcomes.join(', ')))js";
  auto replace_all = [&](const std::string& from, const std::string& to) {
    for (size_t at = script.find(from); at != std::string::npos;
         at = script.find(from, at + to.size()))
      script.replace(at, from.size(), to);
  };
  replace_all("BASE", base);
  replace_all("WS", "ws" + base.substr(4));
  return script;
}

// A pop-up's view, put in its window once its page is ready (as the client does).
inline void on_pop_up_ready(WebKitWebView* view, gpointer) {
  WindowSpec spec;
  spec.label = "opened";
  spec.title = "opened";
  spec.adopt_view = view;
  ASSERT_TRUE(create_window(std::move(spec)));
  g_object_unref(view);
}

// The new-window hook of a test's opener: the pop-up opens in the window "opened".
inline WebKitWebView* open_pop_up(WebKitWebView* opener, const std::string&) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager", content, nullptr)));
  g_object_unref(content);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_pop_up_ready), nullptr);
  return view;
}

}  // namespace norv::testing
