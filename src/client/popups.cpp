#include "client/popups.h"

#include "base/log.h"
#include "base/url.h"
#include "client/app.h"
#include "client/open_in_browser.h"
#include "shell/loopback_block.h"
#include "shell/main_thread.h"
#include "shell/web_context.h"
#include "shell/windows.h"

namespace norv {
namespace {

enum class PopupKind { recording, web };

constexpr const char* PENDING_KEY = "norv-pending-popup";

// A new view waiting for its page to be ready; owned by the view (object data).
struct PendingPopup {
  PopupKind kind;
  std::string uri;
  std::optional<std::string> main_origin;
  // The geometry as the page's window features wrote it (see watch_requested_geometry).
  GdkRectangle features{};
  gulong geometry_handler = 0;
  // This recording view holds App::recording_popup_pending: a second about:blank request
  // until it is in its window is refused like one while the window exists.
  bool holds_recording_slot = false;
};

void release_recording_slot(PendingPopup& pending) {
  if (!pending.holds_recording_slot) return;
  pending.holds_recording_slot = false;
  app().recording_popup_pending = false;
}

// What the page asked for. By the time the page is ready to show, WebKit has filled the
// geometry even for a plain window.open() (with the opener's size), and the bars say
// nothing either; only the first write, made from the window features themselves, tells.
struct RequestedGeometry {
  std::optional<std::pair<int, int>> size;
  std::optional<std::pair<int, int>> position;
};

void on_features_geometry(WebKitWindowProperties* properties, GParamSpec*, gpointer data) {
  auto* pending = static_cast<PendingPopup*>(data);
  webkit_window_properties_get_geometry(properties, &pending->features);
}

gboolean stop_watching_geometry(gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  auto* pending = static_cast<PendingPopup*>(g_object_get_data(G_OBJECT(view), PENDING_KEY));
  if (pending && pending->geometry_handler) {
    g_signal_handler_disconnect(webkit_web_view_get_window_properties(view),
                                pending->geometry_handler);
    pending->geometry_handler = 0;
  }
  return G_SOURCE_REMOVE;
}

// WebKit writes the features' position and size into the new view's window properties as
// soon as the create hook returns, within the same main-loop turn; the geometry the page
// gets later arrives from the web process. So the geometry written before the loop turns
// again is the request's own; none written means none asked for.
void watch_requested_geometry(WebKitWebView* view, PendingPopup* pending) {
  pending->geometry_handler =
      g_signal_connect(webkit_web_view_get_window_properties(view), "notify::geometry",
                       G_CALLBACK(on_features_geometry), pending);
  g_idle_add_full(G_PRIORITY_HIGH, stop_watching_geometry, g_object_ref(view), g_object_unref);
}

// A size when the features gave a width or a height, a position when they gave a left or a
// top other than 0; the values are WebKit's, which keeps them within the screen.
RequestedGeometry requested_geometry(WebKitWebView* view, const PendingPopup& pending) {
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  const GdkRectangle& asked = pending.features;
  RequestedGeometry requested;
  if ((asked.width > 0 || asked.height > 0) && geometry.width > 0 && geometry.height > 0)
    requested.size = std::pair{geometry.width, geometry.height};
  if (asked.x != 0 || asked.y != 0) requested.position = std::pair{geometry.x, geometry.y};
  return requested;
}

void discard(WebKitWebView* view) {
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

void destroy_popup_later(const std::string& label) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 1500,
      [](gpointer data) -> gboolean {
        destroy_window(*static_cast<std::string*>(data));
        return G_SOURCE_REMOVE;
      },
      new std::string(label), [](gpointer data) { delete static_cast<std::string*>(data); });
}

void show_recording_popup(WebKitWebView* view, const RequestedGeometry& geometry) {
  if (find_window("recording")) {
    discard(view);
    return;
  }
  WindowSpec spec;
  spec.label = "recording";
  spec.title = "Recording";
  spec.adopt_view = view;
  if (geometry.size) std::tie(spec.width, spec.height) = *geometry.size;
  spec.position = geometry.position;
  spec.always_on_top = true;
  spec.all_workspaces = true;
  spec.skip_taskbar = true;
  spec.minimizable = false;
  spec.maximizable = false;
  spec.on_navigate = [](const NavigationRequest& request) { return request.uri == "about:blank"; };
  auto created = create_window(std::move(spec));
  if (!created) {
    log_line("recording window", created.error());
    discard(view);
    return;
  }
  g_object_unref(view);  // the window holds it now
}

void show_signin_popup(WebKitWebView* view, const RequestedGeometry& geometry,
                       const std::optional<std::string>& main_origin) {
  destroy_window("sign-in");  // a newer sign-in pop-up replaces the older one
  WindowSpec spec;
  spec.label = "sign-in";
  spec.title = "Sign in";
  spec.adopt_view = view;
  std::tie(spec.width, spec.height) = *geometry.size;
  spec.position = geometry.position;
  spec.on_navigate = [](const NavigationRequest& request) {
    auto url = Url::parse(request.uri);
    if (!url) return false;
    return url->scheme() == "http" || url->scheme() == "https" || url->scheme() == "about";
  };
  spec.on_load = [main_origin](LoadEvent event, const std::string& uri) {
    if (event != LoadEvent::finished || !main_origin) return;
    auto url = Url::parse(uri);
    if (url && url->origin() == *main_origin) destroy_popup_later("sign-in");
  };
  auto created = create_window(std::move(spec));
  if (!created) {
    log_line("sign-in window", created.error());
    discard(view);
    return;
  }
  g_object_unref(view);
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
  g_signal_handlers_disconnect_by_data(view, data);
  stop_watching_geometry(view);
  auto* pending = static_cast<PendingPopup*>(data);
  // Opened from a page of a port that is blocked now (its server is gone): it does not open.
  for (const std::string& opener : view_opened_from(view)) {
    if (loopback_port_blocked(opener)) {
      discard(view);
      return;
    }
  }
  RequestedGeometry geometry = requested_geometry(view, *pending);
  if (pending->kind == PopupKind::recording) {
    release_recording_slot(*pending);
    show_recording_popup(view, geometry);
  } else if (geometry.size) {
    show_signin_popup(view, geometry, pending->main_origin);
  } else {
    open_in_browser(pending->uri);
    discard(view);
  }
}

WebKitWebView* pending_view(WebKitWebView* opener, PendingPopup popup) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_ref_sink(view);  // ours until a window takes it
  configure_view_settings(view);
  auto* pending = new PendingPopup(std::move(popup));
  g_object_set_data_full(G_OBJECT(view), PENDING_KEY, pending, [](gpointer p) {
    auto* owned = static_cast<PendingPopup*>(p);
    release_recording_slot(*owned);
    delete owned;
  });
  watch_requested_geometry(view, pending);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), pending);
  return view;
}

}  // namespace

std::string window_open_script() {
  return R"js((() => {
  const open = window.open;
  const sized = /(^|[\s,;])(width|height|innerwidth|innerheight)\s*=/i;
  window.open = function (url, target, features) {
    const opened = open.apply(this, arguments);
    try {
      const name = target === undefined ? "_blank" : String(target).toLowerCase();
      if (name === "_self" || name === "_top" || name === "_parent") return opened;
      const text = url === undefined || url === null ? "" : String(url);
      if (text === "") return opened;
      const address = new URL(text, document.baseURI);
      const web = address.protocol === "http:" || address.protocol === "https:";
      if (web && !sized.test(features === undefined ? "" : String(features))) return null;
    } catch (e) {}
    return opened;
  };
})();)js";
}

WebKitWebView* handle_new_window(WebKitWebView* opener, const std::string& uri,
                                 const std::optional<std::string>& main_origin) {
  if (uri == "about:blank") {
    if (find_window("recording") || app().recording_popup_pending) return nullptr;
    app().recording_popup_pending = true;
    PendingPopup popup{PopupKind::recording, uri, main_origin};
    popup.holds_recording_slot = true;
    return pending_view(opener, std::move(popup));
  }
  auto url = Url::parse(uri);
  if (!url) return nullptr;
  if (url->scheme() == "http" || url->scheme() == "https")
    return pending_view(opener, {PopupKind::web, uri, main_origin});
  if (url->scheme() == "mailto") open_in_browser(uri);
  return nullptr;
}

}  // namespace norv
