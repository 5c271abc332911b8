/*
 * Builds the single WebKit context shared by all windows and serves its custom schemes. On the
 * first call, shell_web_context creates a website data manager under the per-user data and cache
 * folders, or an ephemeral one when either folder is unknown. It then gives that manager proxy
 * settings from the environment, stores cookies persistently when there is a data folder, serves
 * the local scheme from the local_file hook as a secure scheme, and answers action links with an
 * empty response. configure_view_settings applies per-view settings and puts every view under the
 * loopback block.
 */
#include "shell/web_context.h"

#include <string>
#include <vector>

#include "base/app_paths.h"
#include "base/environment.h"
#include "base/log.h"
#include "net/loopback_proxy.h"
#include "shell/local_origin.h"
#include "shell/loopback_block.h"
#include "shell/shell.h"
#include "shell/windows.h"

namespace norv {
namespace {

// The content type a local file is served with, from its extension.
std::string_view content_type_for(std::string_view path) {
  // The type comes only from the case-sensitive ending: "/lend.html" gets text/html, while ".HTML"
  // or ".json" get application/octet-stream.
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

void serve_local_page(WebKitURISchemeRequest* request, gpointer) {
  const ShellHooks& hooks = shell().hooks;
  std::string path = webkit_uri_scheme_request_get_path(request);
  // Without a local_file hook, every path is answered as not found.
  auto bytes = hooks.local_file ? hooks.local_file(path) : std::nullopt;
  if (!bytes) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s was not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The size must be read before the move, since moving can leave bytes empty.
  gsize size = bytes->size();
  // The file's text lives on the heap, owned by the GBytes, whose free function deletes it once
  // the stream is done with it.
  auto* owner = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owner->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string type(content_type_for(path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Only HTML pages carry a Content-Security-Policy; with no page_policy hook, the header's value
  // is empty.
  if (path.ends_with(".html")) {
    soup_message_headers_append(
        headers, "Content-Security-Policy",
        (hooks.page_policy ? hooks.page_policy(path) : std::string()).c_str());
  }
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Action links never load anything: the window's hook acts on them and drops the load.
void answer_action_link(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  // A 204 with an empty body gives the view nothing to show.
  webkit_uri_scheme_response_set_status(response, 204, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

// With a proxy in the environment, the web views use it as the environment says, except
// for this computer itself; without one, the system's settings stay in charge.
void keep_loopback_off_proxies(WebKitWebsiteDataManager* manager) {
  ProxyEnvironment proxies = proxy_environment();
  // Without a proxy in the environment, the manager keeps its default proxy mode.
  if (!proxies.in_use()) return;
  std::vector<const char*> ignore;
  for (const std::string& host : proxies.ignore) ignore.push_back(host.c_str());
  // The ignore list must end with a null entry.
  ignore.push_back(nullptr);
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
      proxies.all ? proxies.all->c_str() : nullptr, ignore.data());
  if (proxies.http)
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, "http", proxies.http->c_str());
  if (proxies.https)
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", proxies.https->c_str());
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         settings);
  webkit_network_proxy_settings_free(settings);
}

}  // namespace

void set_web_view_environment() {
  // WebKit's watch on the system's memory reads /proc/meminfo byte by byte every second
  // for as long as the program runs, most of the client's work while it sits in the tray.
  // Each web process still keeps its own footprint within WebKit's limits.
  set_own_variable("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
}

WebKitWebContext* shell_web_context() {
  WebKitWebContext*& context = shell().web_context;
  // The context is made once and kept in the shell for the process's whole life.
  if (context) return context;
  context = [] {
    auto data = app_data_dir(shell().hooks.identifier);
    auto cache = app_cache_dir(shell().hooks.identifier);
    WebKitWebsiteDataManager* manager =
        data && cache ? webkit_website_data_manager_new(
                            "base-data-directory", (*data / "webkit").c_str(),
                            "base-cache-directory", (*cache / "webkit").c_str(), nullptr)
                      : webkit_website_data_manager_new_ephemeral();
    keep_loopback_off_proxies(manager);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
    if (data) {
      webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(ctx),
                                                   (*data / "webkit" / "cookies.sqlite").c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    // The context keeps its own reference to the manager, so this one can go.
    g_object_unref(manager);
    std::string scheme(LOCAL_SCHEME);
    webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), serve_local_page, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(ctx), scheme.c_str());
    // An action scheme is registered only when the hook names one.
    if (const std::string& action = shell().hooks.action_scheme; !action.empty())
      webkit_web_context_register_uri_scheme(ctx, action.c_str(), answer_action_link, nullptr,
                                             nullptr);
    return ctx;
  }();
  return context;
}

void configure_view_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Pages may open windows without a user gesture; the loopback block still covers the pop-ups
  // they open.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // This must come before the view's other policy handlers are connected, so the block decides
  // loads first.
  keep_view_to_loopback_block(view);
}

}  // namespace norv
