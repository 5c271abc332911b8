#include "shell/windows.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/log.h"
#include "base/url.h"
#include "shell/link_click.h"
#include "shell/local_origin.h"
#include "shell/loopback_block.h"
#include "shell/main_thread.h"
#include "shell/page_bridge.h"
#include "shell/shell.h"
#include "shell/web_context.h"
#include "shell/window_icon.h"

namespace norv {
namespace {

// Main thread only.
std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>>& registry() {
  return shell().windows;
}

WindowRecord* record_of(std::string_view label) {
  auto it = registry().find(label);
  return it == registry().end() ? nullptr : it->second.get();
}

// The prepared window of `label`, now the caller's, or null.
GtkWindow* take_prepared_window(std::string_view label) {
  auto it = shell().prepared_windows.find(label);
  if (it == shell().prepared_windows.end()) return nullptr;
  GtkWindow* window = it->second.window;
  shell().prepared_windows.erase(it);
  return window;
}

// Once `owner` is gone, the views prepared for it go too, unless a window took them in
// the meantime or `owner` is back. Asked after the job that ended `owner` is over, so a job
// that closes it and then opens the prepared window still finds the view.
void drop_views_of_gone_owner(const std::string& owner) {
  if (find_window(owner)) return;
  std::vector<std::string> labels;
  for (const auto& [label, prepared] : shell().prepared_windows) {
    if (prepared.owner == owner) labels.push_back(label);
  }
  for (const auto& label : labels) drop_prepared_view(label);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  std::string label = static_cast<WindowRecord*>(data)->shell.label;
  auto& hook = shell().close_hook;
  bool allow = !hook || hook(label);
  return allow ? FALSE : TRUE;  // TRUE keeps the window
}

void on_destroy(GtkWidget*, gpointer data) {
  std::string label = static_cast<WindowRecord*>(data)->shell.label;
  {
    std::lock_guard lock(shell().labels_mutex);
    shell().labels.erase(label);
  }
  // The record's hooks may be running right now: free it once this signal is over.
  auto node = registry().extract(label);
  if (node) {
    auto* record = node.mapped().release();
    post_main([record] { delete record; });
  }
  post_main([label] { drop_views_of_gone_owner(label); });
}

NavigationRequest describe(WebKitNavigationAction* action, bool new_window) {
  NavigationRequest request;
  request.uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  request.new_window = new_window;
  if (new_window) {
    if (const char* name = webkit_navigation_action_get_frame_name(action))
      request.target_name = name;
  }
  request.link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  request.mouse_button = webkit_navigation_action_get_mouse_button(action);
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  request.ctrl = modifiers & GDK_CONTROL_MASK;
  request.shift = modifiers & GDK_SHIFT_MASK;
  request.alt = modifiers & GDK_MOD1_MASK;
  request.meta = modifiers & (GDK_META_MASK | GDK_SUPER_MASK);
  return request;
}

bool is_action_link(std::string_view uri) {
  const std::string& scheme = shell().hooks.action_scheme;
  return !scheme.empty() && uri.size() > scheme.size() && uri.starts_with(scheme) &&
         uri[scheme.size()] == ':';
}

// A new window without a name of its own: target "_blank" (WebKit may also give no name).
bool is_blank_target(const NavigationRequest& request) {
  if (!request.new_window) return false;
  return request.target_name.empty() ||
         g_ascii_strcasecmp(request.target_name.c_str(), "_blank") == 0;
}

std::string_view scheme_of(std::string_view uri) {
  size_t colon = uri.find(':');
  return colon == std::string_view::npos ? std::string_view() : uri.substr(0, colon);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    std::string uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!record->spec.on_action_link || !is_action_link(uri)) return FALSE;
    bool main_frame = webkit_response_policy_decision_is_main_frame_main_resource(response);
    webkit_policy_decision_ignore(decision);
    record->spec.on_action_link(uri, main_frame ? ActionFrame::main : ActionFrame::sub);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  NavigationRequest request =
      describe(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  // The URL opener's link handling: such clicks are taken over in every page, and no
  // window may call the opener, so they open nothing.
  if (request.link_click) {
    LinkClick click{request.mouse_button,  request.ctrl, request.shift,
                    request.alt,           request.meta, is_blank_target(request),
                    scheme_of(request.uri)};
    if (link_click_taken_over(click)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // A new window never carries an action link: a frame could otherwise start work through
  // a target=_blank link or form, which never reaches the frame check below.
  if (request.new_window && is_action_link(request.uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (record->spec.on_action_link && is_action_link(request.uri)) {
    if (!record->spec.on_action_link(request.uri, ActionFrame::unknown)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (record->spec.on_navigate && !record->spec.on_navigate(request)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Allowed: it loads once the rule of loads from this computer holds for it.
  return hold_until_loads_rule(decision, request.uri) ? TRUE : FALSE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  // An action link ends its load on purpose; no error page for it.
  auto* record = static_cast<WindowRecord*>(data);
  return record->spec.on_action_link && uri && is_action_link(uri);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (!record->spec.on_load) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) record->spec.on_load(LoadEvent::started, uri ? uri : "");
  if (event == WEBKIT_LOAD_FINISHED) record->spec.on_load(LoadEvent::finished, uri ? uri : "");
}

constexpr const char* OPENED_FROM_KEY = "opened-from";

// The new view keeps where it came from, whatever its opener shows later or whether it
// still exists.
void remember_opener(WebKitWebView* opened, WebKitWebView* opener) {
  const char* address = webkit_web_view_get_uri(opener);
  auto* from = new std::vector<std::string>{address ? address : ""};
  for (std::string& earlier : view_opened_from(opener)) from->push_back(std::move(earlier));
  g_object_set_data_full(G_OBJECT(opened), OPENED_FROM_KEY, from,
                         [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  if (!record->spec.on_new_window) return nullptr;
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // window.open asks for its window here, without a new-window policy decision.
  if (loopback_port_blocked(uri)) return nullptr;
  WebKitWebView* opened = record->spec.on_new_window(view, uri);
  if (opened) remember_opener(opened, view);
  return GTK_WIDGET(opened);
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // Motif hints: GDK_FUNC_ALL plus a bit means "everything except" that bit.
  int removed = 0;
  if (!record->spec.minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (!record->spec.maximizable || !record->spec.resizable) removed |= GDK_FUNC_MAXIMIZE;
  if (!record->spec.resizable) removed |= GDK_FUNC_RESIZE;
  if (removed) {
    gdk_window_set_functions(gtk_widget_get_window(widget),
                             static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
  }
}

gboolean accept_focus_after_first_draw(GtkWidget* widget, cairo_t*, gpointer) {
  gtk_window_set_accept_focus(GTK_WINDOW(widget), TRUE);
  g_signal_handlers_disconnect_by_func(
      widget, reinterpret_cast<gpointer>(accept_focus_after_first_draw), nullptr);
  return FALSE;
}

// With `related`, the view shares that view's web process but has a history of its own.
WebKitWebView* view_with_content(WebKitUserContentManager* content,
                                 WebKitWebView* related = nullptr) {
  auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", content, nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                      shell_web_context(), "user-content-manager",
                                                      content, nullptr));
  configure_view_settings(view);
  return view;
}

void add_init_script(WebKitUserContentManager* content, const WindowSpec& spec) {
  if (spec.init_script) {
    // WebKit runs a view's scripts in the pop-ups it opens too (a related view shares its
    // opener's user content), so the script skips pages that have an opener. A pop-up can
    // drop its opener (noopener, a Cross-Origin-Opener-Policy), so the script also runs
    // only in pages of the window's own origin, which no other site's page can claim.
    std::string condition = "!window.opener";
    if (auto first = Url::parse(spec.uri); first && first->origin() != "null") {
      condition += " && window.location.origin === " + to_compact_json(Json(first->origin()));
    }
    std::string source = "if (" + condition + ") {\n" + *spec.init_script + "\n}";
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
}

// A load the caller starts: WebKit opens a connection for it before the policy check has
// refused it, so a blocked port, or a page of this computer refused for want of the rule
// of loads, is not asked for at all.
void load_unless_blocked(WebKitWebView* view, const std::string& uri) {
  if (loopback_port_blocked(uri)) {
    log_line("web views", "didn't load a blocked port of this computer");
    return;
  }
  if (loopback_page_refused(uri)) return;  // logged where the rule failed
  webkit_web_view_load_uri(view, uri.c_str());
}

WebKitWebView* new_view(const WindowSpec& spec, WebKitWebView* related = nullptr) {
  WebKitUserContentManager* content =
      spec.local_page ? bridge_content_manager(spec.label) : webkit_user_content_manager_new();
  add_init_script(content, spec);
  WebKitWebView* view = view_with_content(content, related);
  g_object_unref(content);
  return view;
}

}  // namespace

Result<ShellWindow*> create_window(WindowSpec spec) {
  if (record_of(spec.label)) return error("A window labelled " + spec.label + " already exists");
  auto record = std::make_unique<WindowRecord>();
  record->spec = std::move(spec);
  if (record->spec.local_page && !record->spec.on_navigate) {
    // Our pages' windows stay on our pages' origin, so the bridge only ever serves them.
    record->spec.on_navigate = [](const NavigationRequest& request) {
      return allowed_in_local_window(request.uri);
    };
  }
  const WindowSpec& s = record->spec;

  GtkWindow* prepared = s.adopt_view || s.local_page ? nullptr : take_prepared_window(s.label);
  WebKitWebView* view = nullptr;
  if (prepared) {
    // The prepared view's web process, in a view whose history starts with the window's
    // own first page (the blank page stays in the prepared view, which goes now).
    view = new_view(s, WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(prepared))));
    gtk_widget_destroy(GTK_WIDGET(prepared));
  } else {
    view = s.adopt_view ? s.adopt_view : new_view(s);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), s.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), s.width, s.height);
  gtk_window_set_resizable(GTK_WINDOW(window), s.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), s.decorated);
  gtk_window_set_keep_above(GTK_WINDOW(window), s.always_on_top);
  if (s.all_workspaces) gtk_window_stick(GTK_WINDOW(window));
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), s.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), s.skip_taskbar);
  if (s.min_size) {
    GdkGeometry hints{};
    hints.min_width = s.min_size->first;
    hints.min_height = s.min_size->second;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (s.position) {
    gtk_window_move(GTK_WINDOW(window), s.position->first, s.position->second);
  } else if (s.center) {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  if (!s.resizable) {
    // A fixed window keeps exactly its inner size.
    gtk_widget_set_size_request(GTK_WIDGET(view), s.width, s.height);
  }
  if (s.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (!s.focus_on_first_show) {
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_widget_set_can_focus(GTK_WIDGET(view), FALSE);
    g_signal_connect(window, "draw", G_CALLBACK(accept_focus_after_first_draw), nullptr);
  }
  set_window_icon(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  WindowRecord* raw = record.get();
  raw->shell = {raw->spec.label, GTK_WINDOW(window), view};
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), raw);
  if (gtk_widget_get_realized(window)) on_realize(window, raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), raw);
  g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
  if (raw->spec.local_page) attach_bridge(view, raw->spec.label);

  {
    std::lock_guard lock(shell().labels_mutex);
    shell().labels.insert(raw->spec.label);
  }
  registry().emplace(raw->spec.label, std::move(record));

  if (!raw->spec.adopt_view) load_unless_blocked(view, raw->spec.uri);
  if (raw->spec.visible) {
    gtk_widget_show_all(window);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(window);
  }
  return &raw->shell;
}

void prepare_window_view(const std::string& label, const std::string& host,
                         const std::string& owner) {
  if (!host.empty()) webkit_web_context_prefetch_dns(shell_web_context(), host.c_str());
  if (auto it = shell().prepared_windows.find(label); it != shell().prepared_windows.end()) {
    if (!owner.empty()) it->second.owner = owner;
    return;
  }
  if (!owner.empty() && !find_window(owner)) return;  // nothing would end it
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view = view_with_content(content);
  g_object_unref(content);
  // A blank page starts the web process (most of a new window's wait); the window's view,
  // made related to this one, later loads its address in that same process.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(window);
  webkit_web_view_load_uri(view, "about:blank");
  shell().prepared_windows.emplace(label, PreparedWindow{GTK_WINDOW(window), owner});
}

void drop_prepared_view(std::string_view label) {
  if (GtkWindow* window = take_prepared_window(label)) gtk_widget_destroy(GTK_WIDGET(window));
}

ShellWindow* find_window(std::string_view label) {
  WindowRecord* record = record_of(label);
  return record ? &record->shell : nullptr;
}

bool window_exists(const std::string& label) {
  std::lock_guard lock(shell().labels_mutex);
  return shell().labels.count(label) > 0;
}

void show_window(std::string_view label) {
  if (auto* w = find_window(label)) {
    gtk_widget_show_all(GTK_WIDGET(w->window));
    gtk_window_deiconify(w->window);
    gtk_window_present(w->window);
  }
}

void hide_window(std::string_view label) {
  if (auto* w = find_window(label)) gtk_widget_hide(GTK_WIDGET(w->window));
}

std::vector<WindowAddress> window_addresses() {
  std::vector<WindowAddress> addresses;
  for (const auto& [label, record] : shell().windows) {
    const char* uri = webkit_web_view_get_uri(record->shell.view);
    addresses.push_back({label, uri ? uri : "", view_opened_from(record->shell.view)});
  }
  return addresses;
}

std::vector<std::string> view_opened_from(WebKitWebView* view) {
  auto* from =
      static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(view), OPENED_FROM_KEY));
  return from ? *from : std::vector<std::string>();
}

void close_window(std::string_view label) {
  if (auto* w = find_window(label)) gtk_window_close(w->window);
}

void destroy_window(std::string_view label) {
  if (auto* w = find_window(label)) gtk_widget_destroy(GTK_WIDGET(w->window));
}

void navigate_window(std::string_view label, const std::string& uri) {
  if (auto* w = find_window(label)) load_unless_blocked(w->view, uri);
}

void eval_in_window(std::string_view label, const std::string& script) {
  if (auto* w = find_window(label)) {
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void emit_to_window(std::string_view label, std::string_view event, const Json& payload) {
  std::string script = "window.__norvDeliver && window.__norvDeliver(" +
                       to_compact_json(Json(std::string(event))) + ", " + to_compact_json(payload) +
                       ");";
  eval_in_window(label, script);
}

void set_close_request_hook(std::function<bool(const std::string& label)> hook) {
  shell().close_hook = std::move(hook);
}

}  // namespace norv
