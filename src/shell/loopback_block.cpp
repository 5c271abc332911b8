/*
 * Keeps WebKit content filters in every registered web view's content manager. There is one filter
 * per blocked loopback port, plus one "rule of loads" built from the app's own ports. Filters
 * compile asynchronously into a store in the cache folder, and their callbacks record the result
 * in shell().loopback_block and add it to the known managers. Top-level loads that come before the
 * rule of loads is in force are held as referenced policy decisions. release_held_loads decides
 * them again after each compile outcome or port change. keep_view_to_loopback_block registers a
 * view: its manager gets the current filters, and refuse_blocked_loads is connected to its
 * decide-policy.
 */
#include "shell/loopback_block.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/app_paths.h"
#include "base/log.h"
#include "shell/loopback_block_rules.h"
#include "shell/shell.h"

namespace norv {
namespace {

// Every function here reads and writes this one shared state.
LoopbackBlock& block() { return shell().loopback_block; }

// Port 8080 gives "loopback-port-8080", the id the filter is saved under and later removed by.
std::string filter_id(uint16_t port) { return "loopback-port-" + std::to_string(port); }

// Compiled filters are kept in the application's cache folder (else a private temporary
// one); null when neither can be had.
WebKitUserContentFilterStore* filter_store() {
  LoopbackBlock& state = block();
  // The store is created once and reused for every later compile.
  if (state.store) return state.store;
  std::string path;
  if (auto cache = app_cache_dir(shell().hooks.identifier)) {
    path = (*cache / "webkit" / "content-filters").string();
  } else if (char* made = g_dir_make_tmp("content-filters-XXXXXX", nullptr)) {
    path = made;
    g_free(made);
  }
  if (path.empty()) return nullptr;
  state.store = webkit_user_content_filter_store_new(path.c_str());
  return state.store;
}

void add_to_every_view(uint16_t port) {
  auto it = block().compiled.find(port);
  // Not compiled yet: on_compiled adds the filter later if the port is still blocked by then.
  if (it == block().compiled.end()) return;
  for (WebKitUserContentManager* manager : block().managers)
    webkit_user_content_manager_add_filter(manager, it->second);
}

void on_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  auto port = static_cast<uint16_t>(GPOINTER_TO_UINT(data));
  // Cleared first, so even a failed compile lets a later prepare_loopback_block try again.
  block().compiling.erase(port);
  GError* failure = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &failure);
  if (!filter) {
    log_line("web views", "couldn't compile the block of port " + std::to_string(port) + ": " +
                              (failure ? failure->message : "no reason given"));
    if (failure) g_error_free(failure);
    return;
  }
  // A recompiled port replaces its earlier filter and releases that filter's reference.
  if (auto old = block().compiled.find(port); old != block().compiled.end())
    webkit_user_content_filter_unref(old->second);
  block().compiled[port] = filter;
  // A port unblocked while compiling keeps its filter in `compiled` for reuse, but the filter is
  // not added to any view.
  if (block().blocked.contains(port)) add_to_every_view(port);
}

// The slots alternate between 0 and 1, so a new rule gets a different id from the one in force.
std::string loads_filter_id(int slot) { return "loopback-loads-" + std::to_string(slot); }

const char* form_name(LoadsRuleForm form) {
  switch (form) {
    case LoadsRuleForm::child_document: return "child documents";
    case LoadsRuleForm::child_frame_document: return "documents in child frames";
    case LoadsRuleForm::every_document: return "every document";
  }
  return "";
}

// A snapshot of the state, passed to the pure rule top_load_while.
LoadsRuleState loads_rule_state() {
  const LoopbackBlock& state = block();
  return {state.own_ports, state.loads_ports, state.loads_failed};
}

// Decides the held loads that need not wait any more.
void release_held_loads() {
  LoopbackBlock& state = block();
  const LoadsRuleState now = loads_rule_state();
  // Loads that must still wait go into a new list; every other load is decided now.
  std::vector<std::pair<WebKitPolicyDecision*, std::string>> still;
  for (auto& [decision, uri] : state.held_loads) {
    const TopLoad load = top_load_while(uri, now);
    if (load == TopLoad::wait) {
      still.emplace_back(decision, std::move(uri));
      continue;
    }
    if (load == TopLoad::go) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    // Balances the g_object_ref taken in hold_until_loads_rule.
    g_object_unref(decision);
  }
  state.held_loads = std::move(still);
}

// A compile under way: the ports, the form and the identifier's number it was made for.
struct LoadsCompile {
  std::set<uint16_t> ports;
  // The form is an index into LOADS_RULE_FORMS.
  size_t form;
  int slot;
};

// Declared ahead because on_loads_compiled starts a new compile.
void compile_loads_rule();

// The new filter comes into force beside the old one, which goes only then: a load in
// between meets one rule or both, never none.
void put_loads_rule_in_force(WebKitUserContentFilter* filter, const LoadsCompile& made) {
  LoopbackBlock& state = block();
  for (WebKitUserContentManager* manager : state.managers)
    webkit_user_content_manager_add_filter(manager, filter);
  if (state.loads) {
    // The old rule sits in the other slot, so removing it by id leaves the new filter in place.
    const std::string old_id = loads_filter_id(state.loads_slot);
    for (WebKitUserContentManager* manager : state.managers)
      webkit_user_content_manager_remove_filter_by_id(manager, old_id.c_str());
    webkit_user_content_filter_unref(state.loads);
  }
  state.loads = filter;
  state.loads_ports = made.ports;
  state.loads_slot = made.slot;
  state.loads_failed = false;
}

void on_loads_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LoadsCompile> made(static_cast<LoadsCompile*>(data));
  LoopbackBlock& state = block();
  state.loads_compiling = false;
  GError* failure = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &failure);
  // The result is wanted only if the app's own ports have not changed since the compile began;
  // otherwise the filter is dropped.
  const bool still_wanted = state.own_ports == made->ports;
  if (filter && still_wanted) {
    put_loads_rule_in_force(filter, *made);
  } else if (filter) {
    webkit_user_content_filter_unref(filter);
  } else {
    const std::string reason = failure ? failure->message : "no reason given";
    if (failure) g_error_free(failure);
    const LoadsRuleForm form = LOADS_RULE_FORMS[made->form];
    // When a later form exists, the next compile uses it. std::max keeps loads_form from moving
    // back if an older, stale compile fails late.
    if (made->form + 1 < std::size(LOADS_RULE_FORMS)) {
      // An older WebKit does not know every resource type: the next form names frames
      // in words it may know.
      log_line("web views", std::string("couldn't compile the rule of loads from this computer "
                                        "naming ") +
                                form_name(form) + " (" + reason + "); naming " +
                                form_name(LOADS_RULE_FORMS[made->form + 1]) + " instead");
      state.loads_form = std::max(state.loads_form, made->form + 1);
    } else if (still_wanted) {
      state.loads_failed = true;
      if (!state.loads_failure_logged) {
        state.loads_failure_logged = true;
        log_line("web views", "couldn't compile the rule of loads from this computer (" + reason +
                                  "): pages of this computer are not shown");
      }
    }
  }
  // Starts again when the ports changed during the compile or a fallback form is pending, but
  // never after a final failure.
  if (state.own_ports && (state.own_ports != state.loads_ports) && !state.loads_failed)
    compile_loads_rule();
  // Held loads are decided again against whatever this outcome left in force.
  release_held_loads();
}

void compile_loads_rule() {
  LoopbackBlock& state = block();
  // Only one compile runs at a time; a change made meanwhile is picked up in on_loads_compiled.
  if (state.loads_compiling || !state.own_ports) return;
  WebKitUserContentFilterStore* store = filter_store();
  // With no store the rule can never exist, so it counts as failed and held loads are decided at
  // once.
  if (!store) {
    state.loads_failed = true;
    if (!state.loads_failure_logged) {
      state.loads_failure_logged = true;
      log_line("web views",
               "couldn't compile the rule of loads from this computer: no folder for it; pages "
               "of this computer are not shown");
    }
    release_held_loads();
    return;
  }
  state.loads_compiling = true;
  auto* made = new LoadsCompile{*state.own_ports, state.loads_form,
                                state.loads ? 1 - state.loads_slot : state.loads_slot};
  std::string rules = loopback_load_rules(made->ports, LOADS_RULE_FORMS[made->form]);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(store, loads_filter_id(made->slot).c_str(), source, nullptr,
                                        on_loads_compiled, made);
  g_bytes_unref(source);
}

bool is_window_view(WebKitWebView* view) {
  // A view belongs to a window when some window record holds it.
  for (const auto& [label, record] : shell().windows)
    if (record->shell.view == view) return true;
  return false;
}

// Runs as the manager is finalized, so later loops never touch a dead manager.
void forget_manager(gpointer, GObject* gone) {
  block().managers.erase(reinterpret_cast<WebKitUserContentManager*>(gone));
}

// Pages, frames and new windows, and the responses that would show one: a load of a
// blocked port is dropped before the other handlers see it.
gboolean refuse_blocked_loads(WebKitWebView* view, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer) {
  WebKitURIRequest* request = nullptr;
  // A response decision carries its request directly; navigation decisions reach it through their
  // action.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    request =
        webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  } else {
    request = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  }
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // With no request or URI, the decision is left to the other handlers.
  if (!uri) return FALSE;
  if (loopback_port_blocked(uri)) {
    log_line("web views", "refused a load of port " + std::to_string(*loopback_port_of(uri)) +
                              " of this computer, which is blocked");
    // Ignoring the load and returning TRUE stops the other decide-policy handlers from seeing it.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A window's own policy waits for the rule of loads once it has allowed the load
  // (windows.cpp); a view in no window yet (a pop-up being made) waits here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE || is_window_view(view)) return FALSE;
  return hold_until_loads_rule(decision, uri) ? TRUE : FALSE;
}

}  // namespace

void prepare_loopback_block(uint16_t port) {
  // Repeated calls for the same port start at most one compile.
  if (block().compiled.contains(port) || block().compiling.contains(port)) return;
  WebKitUserContentFilterStore* store = filter_store();
  if (!store) {
    log_line("web views",
             "couldn't compile the block of port " + std::to_string(port) + ": no folder for it");
    return;
  }
  // The port is marked before the asynchronous save, so a call made meanwhile does not start a
  // second compile.
  block().compiling.insert(port);
  std::string rules = loopback_block_rules(port);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(store, filter_id(port).c_str(), source, nullptr,
                                        on_compiled, GUINT_TO_POINTER(port));
  g_bytes_unref(source);
}

void set_blocked_loopback_ports(const std::set<uint16_t>& ports) {
  // Ports no longer blocked lose their filter in every manager, but the compiled filter is kept
  // for reuse.
  std::set<uint16_t> before = std::move(block().blocked);
  block().blocked = ports;
  for (uint16_t port : before) {
    if (ports.contains(port)) continue;
    std::string id = filter_id(port);
    for (WebKitUserContentManager* manager : block().managers)
      webkit_user_content_manager_remove_filter_by_id(manager, id.c_str());
  }
  // A newly blocked port is compiled if needed, and added to views now if it is already compiled.
  for (uint16_t port : ports) {
    if (before.contains(port)) continue;
    prepare_loopback_block(port);
    add_to_every_view(port);
  }
}

void set_own_loopback_ports(const std::optional<std::set<uint16_t>>& ports) {
  LoopbackBlock& state = block();
  // Unchanged ports cause no recompile.
  if (state.own_ports == ports) return;
  state.own_ports = ports;
  // New ports get a fresh attempt, even after an earlier failure.
  state.loads_failed = false;
  // Without own ports, the rule of loads is removed from every view and released.
  if (!ports && state.loads) {
    const std::string id = loads_filter_id(state.loads_slot);
    for (WebKitUserContentManager* manager : state.managers)
      webkit_user_content_manager_remove_filter_by_id(manager, id.c_str());
    webkit_user_content_filter_unref(state.loads);
    state.loads = nullptr;
    state.loads_ports.reset();
  }
  // A compile starts only when the new ports differ from the rule in force.
  if (ports && ports != state.loads_ports) compile_loads_rule();
  release_held_loads();
}

bool hold_until_loads_rule(WebKitPolicyDecision* decision, const std::string& uri) {
  // go returns false so the caller proceeds; refuse ignores the load; wait holds it.
  switch (top_load_while(uri, loads_rule_state())) {
    case TopLoad::go: return false;
    case TopLoad::refuse:  // the failed compile was logged
      webkit_policy_decision_ignore(decision);
      return true;
    case TopLoad::wait:
      // The reference keeps the decision alive until release_held_loads uses or ignores it.
      block().held_loads.emplace_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)), uri);
      return true;
  }
  return false;
}

bool loopback_page_refused(std::string_view uri) {
  return top_load_while(uri, loads_rule_state()) == TopLoad::refuse;
}

bool loopback_port_blocked(std::string_view uri) {
  // Skips parsing the URI when no port is blocked.
  if (block().blocked.empty()) return false;
  std::optional<uint16_t> port = loopback_port_of(uri);
  return port && block().blocked.contains(*port);
}

void keep_view_to_loopback_block(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  // insert().second means a manager shared by several views gets the filters and the weak
  // reference only once.
  if (manager && block().managers.insert(manager).second) {
    g_object_weak_ref(G_OBJECT(manager), forget_manager, nullptr);
    for (uint16_t port : block().blocked) {
      auto it = block().compiled.find(port);
      if (it != block().compiled.end()) webkit_user_content_manager_add_filter(manager, it->second);
    }
    if (block().loads) webkit_user_content_manager_add_filter(manager, block().loads);
  }
  // Connected on each call, even for a manager that is already known.
  g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_blocked_loads), nullptr);
}

}  // namespace norv
