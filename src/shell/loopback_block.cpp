#include "shell/loopback_block.h"

#include <memory>
#include <string>

#include "base/app_paths.h"
#include "base/log.h"
#include "shell/loopback_block_rules.h"
#include "shell/shell.h"

namespace norv {
namespace {

LoopbackBlock& block() { return shell().loopback_block; }

std::string filter_id(uint16_t port) { return "loopback-port-" + std::to_string(port); }

// Compiled filters are kept in the application's cache folder (else a private temporary
// one); null when neither can be had.
WebKitUserContentFilterStore* filter_store() {
  LoopbackBlock& state = block();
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
  if (it == block().compiled.end()) return;
  for (WebKitUserContentManager* manager : block().managers)
    webkit_user_content_manager_add_filter(manager, it->second);
}

void on_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  auto port = static_cast<uint16_t>(GPOINTER_TO_UINT(data));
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
  if (auto old = block().compiled.find(port); old != block().compiled.end())
    webkit_user_content_filter_unref(old->second);
  block().compiled[port] = filter;
  if (block().blocked.contains(port)) add_to_every_view(port);
}

constexpr const char* LOADS_FILTER_ID = "loopback-loads";

void compile_loads_rule();

void on_loads_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::set<uint16_t>> ports(static_cast<std::set<uint16_t>*>(data));
  LoopbackBlock& state = block();
  state.loads_compiling = false;
  GError* failure = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &failure);
  if (!filter) {
    log_line("web views", std::string("couldn't compile the rule of loads from this computer: ") +
                              (failure ? failure->message : "no reason given"));
    if (failure) g_error_free(failure);
  } else if (state.own_ports == *ports) {
    state.loads = filter;
    for (WebKitUserContentManager* manager : state.managers)
      webkit_user_content_manager_add_filter(manager, filter);
    return;
  } else {
    webkit_user_content_filter_unref(filter);
  }
  // The ports changed while it compiled: the rule for those given last.
  if (state.own_ports && state.own_ports != *ports) compile_loads_rule();
}

void compile_loads_rule() {
  LoopbackBlock& state = block();
  if (state.loads_compiling || !state.own_ports) return;
  WebKitUserContentFilterStore* store = filter_store();
  if (!store) {
    log_line("web views",
             "couldn't compile the rule of loads from this computer: no folder for it");
    return;
  }
  state.loads_compiling = true;
  std::string rules = loopback_load_rules(*state.own_ports);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(store, LOADS_FILTER_ID, source, nullptr, on_loads_compiled,
                                        new std::set<uint16_t>(*state.own_ports));
  g_bytes_unref(source);
}

void forget_manager(gpointer, GObject* gone) {
  block().managers.erase(reinterpret_cast<WebKitUserContentManager*>(gone));
}

// Pages, frames and new windows, and the responses that would show one: a load of a
// blocked port is dropped before the other handlers see it.
gboolean refuse_blocked_loads(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer) {
  WebKitURIRequest* request = nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    request =
        webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  } else {
    request = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  }
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !loopback_port_blocked(uri)) return FALSE;
  log_line("web views", "refused a load of port " + std::to_string(*loopback_port_of(uri)) +
                            " of this computer, which is blocked");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void prepare_loopback_block(uint16_t port) {
  if (block().compiled.contains(port) || block().compiling.contains(port)) return;
  WebKitUserContentFilterStore* store = filter_store();
  if (!store) {
    log_line("web views",
             "couldn't compile the block of port " + std::to_string(port) + ": no folder for it");
    return;
  }
  block().compiling.insert(port);
  std::string rules = loopback_block_rules(port);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(store, filter_id(port).c_str(), source, nullptr,
                                        on_compiled, GUINT_TO_POINTER(port));
  g_bytes_unref(source);
}

void set_blocked_loopback_ports(const std::set<uint16_t>& ports) {
  std::set<uint16_t> before = std::move(block().blocked);
  block().blocked = ports;
  for (uint16_t port : before) {
    if (ports.contains(port)) continue;
    std::string id = filter_id(port);
    for (WebKitUserContentManager* manager : block().managers)
      webkit_user_content_manager_remove_filter_by_id(manager, id.c_str());
  }
  for (uint16_t port : ports) {
    if (before.contains(port)) continue;
    prepare_loopback_block(port);
    add_to_every_view(port);
  }
}

void set_own_loopback_ports(const std::optional<std::set<uint16_t>>& ports) {
  LoopbackBlock& state = block();
  if (state.own_ports == ports) return;
  state.own_ports = ports;
  if (state.loads) {
    for (WebKitUserContentManager* manager : state.managers)
      webkit_user_content_manager_remove_filter_by_id(manager, LOADS_FILTER_ID);
    webkit_user_content_filter_unref(state.loads);
    state.loads = nullptr;
  }
  compile_loads_rule();
}

bool loopback_port_blocked(std::string_view uri) {
  if (block().blocked.empty()) return false;
  std::optional<uint16_t> port = loopback_port_of(uri);
  return port && block().blocked.contains(*port);
}

void keep_view_to_loopback_block(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  if (manager && block().managers.insert(manager).second) {
    g_object_weak_ref(G_OBJECT(manager), forget_manager, nullptr);
    for (uint16_t port : block().blocked) {
      auto it = block().compiled.find(port);
      if (it != block().compiled.end()) webkit_user_content_manager_add_filter(manager, it->second);
    }
    if (block().loads) webkit_user_content_manager_add_filter(manager, block().loads);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_blocked_loads), nullptr);
}

}  // namespace norv
