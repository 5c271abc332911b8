// The application shell's process-wide pieces: the GTK application, what the client hands
// the shell at start-up (its identity, its local pages, the command-access rule, the
// window icon, its command handler and close hook) and the shell's registry of windows.
// Made once and never destroyed; each field says which thread may touch it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/result.h"
#include "base/rgba_image.h"
#include "shell/page_bridge.h"
#include "shell/windows.h"

namespace norv {

struct ShellHooks {
  std::string identifier;    // per-user folders
  std::string product_name;  // notifications' application name, a message dialog's title
  // The scheme of the links through which a page asks the client to act ("x" for "x:...").
  std::string action_scheme;
  // The local page file for an exact path ("/lend.html"), or none.
  std::function<std::optional<std::string>(std::string_view path)> local_file;
  // The Content-Security-Policy header of an HTML local page.
  std::function<std::string(std::string_view page_path)> page_policy;
  // Whether a page may call `command` in window `label`; `page_is_local` when it shows a
  // local page, `shell_command` when the shell runs the command itself. Empty: every call
  // is refused.
  std::function<Status(std::string_view command, std::string_view label, bool page_is_local,
                       bool shell_command)>
      command_access;
  RgbaImage window_icon;  // empty: windows keep the theme's icon
};

// A hidden window whose view was made ahead of time (`prepare_window_view`).
struct PreparedWindow {
  GtkWindow* window = nullptr;
  std::string owner;  // the window it ends with; empty: none
};

// The web views' block of loopback ports (shell/loopback_block.h).
struct LoopbackBlock {
  std::set<uint16_t> blocked;                             // the ports blocked now
  std::map<uint16_t, WebKitUserContentFilter*> compiled;  // each port's block, once made
  std::set<uint16_t> compiling;                           // blocks being made
  std::set<WebKitUserContentManager*> managers;           // of every live view (weak)
  WebKitUserContentFilterStore* store = nullptr;          // made by the first block
  // The rule of sub-resources from this computer (loopback_load_rules): the own ports it
  // was last given (none: no such rule asked for), the filter in force with its ports and
  // the number in its identifier (a new one is added under the other number before the old
  // one goes, so one is always in force), whether a compile is on its way (one at a time),
  // the form that compiles here (an index of LOADS_RULE_FORMS), whether the ports given
  // compile in no form (logged once), and the top-level loads waiting for the rule.
  std::optional<std::set<uint16_t>> own_ports;
  WebKitUserContentFilter* loads = nullptr;
  std::optional<std::set<uint16_t>> loads_ports;
  int loads_slot = 0;
  bool loads_compiling = false;
  size_t loads_form = 0;
  bool loads_failed = false;
  bool loads_failure_logged = false;
  std::vector<std::pair<WebKitPolicyDecision*, std::string>> held_loads;  // each held (ref)
};

// One window: what the caller asked for and what the shell made of it.
struct WindowRecord {
  ShellWindow shell;
  WindowSpec spec;
};

struct Shell {
  // Set once on the main thread before any window; read-only afterwards.
  ShellHooks hooks;
  GtkApplication* gtk = nullptr;
  CommandHandler command_handler;                            // the client's page commands
  std::function<bool(const std::string& label)> close_hook;  // asked on every close request

  // Windows by label. Main thread only.
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows;
  // The same labels, readable from any thread under `labels_mutex`.
  std::mutex labels_mutex;
  std::set<std::string> labels;
  // Hidden windows with their view made ahead of time, by label, each with its web
  // process under way, until `create_window` takes one, it is dropped or its owner ends.
  // Main thread only.
  std::map<std::string, PreparedWindow, std::less<>> prepared_windows;

  // Ports no web view may load from. Main thread only.
  LoopbackBlock loopback_block;

  // The one WebKit context of all windows; made by the first window. Main thread only.
  WebKitWebContext* web_context = nullptr;
  // The session bus for notifications: connected once, then shared by every thread.
  std::once_flag bus_once;
  GDBusConnection* bus = nullptr;

  // The X display's loss (watch_display_loss): the handler is set once on the main
  // thread; Xlib reports the loss on that thread too.
  std::function<void()> display_lost_handler;
  bool display_lost = false;
};

Shell& shell();

}  // namespace norv
