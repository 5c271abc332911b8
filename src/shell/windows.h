// Windows by label: each a GTK window holding one web view. Creation and changes happen
// on the main thread; `window_exists` may be asked from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/json.h"
#include "base/result.h"

namespace norv {

// What a navigation hook learns of one navigation.
struct NavigationRequest {
  std::string uri;
  bool new_window = false;  // the page asked for the address in a new window
  std::string target_name;  // a new window's target as the link or form named it ("_blank", "docs")
  bool link_click = false;  // started by clicking a link
  unsigned mouse_button = 0;  // 1 is the left button; 0 when not a click
  bool ctrl = false, shift = false, alt = false, meta = false;
};

// Which frame follows an action link, when WebKit has said so.
enum class ActionFrame { unknown, main, sub };

// The load states a page-load hook hears about.
enum class LoadEvent { started, finished };

struct WindowSpec {
  std::string label;
  std::string title;
  std::string uri;  // what the view loads first
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  std::optional<std::pair<int, int>> position;  // logical pixels; else centred when `center`
  bool center = false;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool focus_on_first_show = true;
  bool visible = true;
  bool local_page = false;                 // one of our pages: gets the page bridge
  std::optional<std::string> init_script;  // main frame only, before the page's scripts;
                                           // only in pages of the origin of `uri`, and not
                                           // in pop-ups the window opens
  WebKitWebView* adopt_view = nullptr;     // a pop-up's view created by its opener
  // Return false to cancel the navigation.
  std::function<bool(const NavigationRequest&)> on_navigate;
  // Action links (`ShellHooks::action_scheme`) are first offered with the frame unknown, when the
  // navigation can still be dropped without touching the page. Return false to be asked
  // again once WebKit knows which frame navigates; by then it has stopped the page's
  // loads in flight, so only links that must come from the main frame should wait.
  std::function<bool(const std::string& uri, ActionFrame frame)> on_action_link;
  std::function<void(LoadEvent, const std::string& uri)> on_load;
  // A page asks for a new window: return a view (related to `opener`) to hand it, or null.
  std::function<WebKitWebView*(WebKitWebView* opener, const std::string& uri)> on_new_window;
};

struct ShellWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

Result<ShellWindow*> create_window(WindowSpec spec);
// Makes the view of a window that is about to open, so its web process starts while the
// caller still waits for what the window will show; the next `create_window` of `label`
// (not a local page) takes its process in a view of its own, whose history starts with the
// window's first page. Preparing again keeps the view already made. With `host`, WebKit's
// network process starts too and looks the host up. With `owner`, the label of an open
// window, the view ends with that window unless taken first (a view already made gets it
// as its owner); without, it lasts until taken or dropped.
void prepare_window_view(const std::string& label, const std::string& host = "",
                         const std::string& owner = "");
// Drops a prepared view that no window took (the wait it covered failed).
void drop_prepared_view(std::string_view label);
ShellWindow* find_window(std::string_view label);
// A window's label, the address its view shows now and the addresses of the pages that
// opened it (its opener's first, then its opener's own openers), as they were then.
struct WindowAddress {
  std::string label;
  std::string address;
  std::vector<std::string> opened_from;
};
std::vector<WindowAddress> window_addresses();
// The addresses of the pages that opened `view` (a view handed to a page's new window),
// nearest first; empty for a view no page opened.
std::vector<std::string> view_opened_from(WebKitWebView* view);
bool window_exists(const std::string& label);  // any thread

void show_window(std::string_view label);  // also un-minimises and focuses
void hide_window(std::string_view label);
void close_window(std::string_view label);    // the ordinary close (hooks may refuse it)
void destroy_window(std::string_view label);  // gone at once, no close request
void navigate_window(std::string_view label, const std::string& uri);
void eval_in_window(std::string_view label, const std::string& script);
// Delivers an event to the listeners a local page registered in its own window.
void emit_to_window(std::string_view label, std::string_view event, const Json& payload);

// The window-event hook: asked on every close request; return false to keep the window.
void set_close_request_hook(std::function<bool(const std::string& label)> hook);

}  // namespace norv
