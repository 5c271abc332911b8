#include "tray/tray_host.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <map>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/private_folder.h"
#include "manifest/identity.h"
#include "shell/main_thread.h"
#include "tray/tray_icon.h"
#include "tray/tray_png.h"

namespace norv {

// The library's functions we use; its enums are plain ints on the wire.
struct IndicatorLibrary {
  void* (*create)(const char* id, const char* icon, int category) = nullptr;
  void (*set_status)(void* self, int status) = nullptr;
  void (*set_menu)(void* self, GtkMenu* menu) = nullptr;
  void (*set_icon_full)(void* self, const char* icon, const char* description) = nullptr;
  void (*set_icon_theme_path)(void* self, const char* path) = nullptr;
  void (*set_label)(void* self, const char* label, const char* guide) = nullptr;
  void (*set_title)(void* self, const char* title) = nullptr;  // absent in old versions
};

struct TrayHost {
  GtkWidget* menu = nullptr;
  std::map<std::string, GtkWidget*> items;
  std::function<void(const std::string&)> on_click;
  std::filesystem::path icon_folder;
  IndicatorLibrary library;
  void* indicator = nullptr;                  // the AppIndicator, or null without a tray library
  std::map<std::string, bool> icons_written;  // icon names written by this process
};

namespace {

constexpr int CATEGORY_APPLICATION_STATUS = 0;
constexpr int STATUS_ACTIVE = 1;

bool load_library(IndicatorLibrary& lib) {
  void* handle = nullptr;
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
  }
  if (!handle) return false;
  auto find = [&](auto& fn, const char* symbol) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, symbol));
  };
  find(lib.create, "app_indicator_new");
  find(lib.set_status, "app_indicator_set_status");
  find(lib.set_menu, "app_indicator_set_menu");
  find(lib.set_icon_full, "app_indicator_set_icon_full");
  find(lib.set_icon_theme_path, "app_indicator_set_icon_theme_path");
  find(lib.set_label, "app_indicator_set_label");
  find(lib.set_title, "app_indicator_set_title");
  // The library stays loaded for the whole run.
  return lib.create && lib.set_status && lib.set_menu && lib.set_icon_full;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* host = static_cast<TrayHost*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "norv-id"));
  if (id && host->on_click) host->on_click(id);
}

// Paints the icon, writes it as a PNG file and hands it to the tray entry. Each name
// always holds the same picture, so hosts that cache icons by name stay right.
void show_icon(TrayHost* host, bool badge) {
  if (!host->indicator || host->icon_folder.empty()) return;
  const std::string name = badge ? "norv-tray-badge" : "norv-tray";
  auto path = host->icon_folder / (name + ".png");
  if (!host->icons_written[name]) {
    auto image = tray_icon_image(badge);
    if (!image) return;  // the icon stays as it was
    auto png = encode_png(*image);
    // Our own scratch file: a link in its place is replaced, never written through.
    if (!png || !write_file_atomically(
                    path, *png, FileModes{.file = 0600, .exact = true, .through_link = false}))
      return;
    host->icons_written[name] = true;
  }
  // With the folder as the icon theme path hosts find the icon by name; else by path.
  const std::string icon = host->library.set_icon_theme_path ? name : path.string();
  host->library.set_icon_full(host->indicator, icon.c_str(), std::string(TRAY_TOOLTIP).c_str());
}

void set_text(GtkWidget* item, const std::string& text) {
  if (item) gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
}

}  // namespace

std::filesystem::path tray_icon_folder() {
  // The client's runtime folder that start-up claimed (none without a home folder).
  auto runtime = app_runtime_dir(APP_IDENTIFIER);
  return runtime ? *runtime / "tray" : std::filesystem::path();
}

TrayHost* build_tray_host(const std::vector<TrayEntry>& entries,
                          std::function<void(const std::string& id)> on_click,
                          const std::filesystem::path& icon_folder) {
  auto* host = new TrayHost;
  host->on_click = std::move(on_click);
  host->icon_folder = icon_folder;
  host->menu = gtk_menu_new();
  g_object_ref_sink(host->menu);

  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case TrayEntryKind::separator: item = gtk_separator_menu_item_new(); break;
      case TrayEntryKind::check_item:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case TrayEntryKind::item: item = gtk_menu_item_new_with_label(entry.text.c_str()); break;
    }
    if (entry.kind != TrayEntryKind::separator) {
      gtk_widget_set_sensitive(item, entry.enabled);
      g_object_set_data_full(G_OBJECT(item), "norv-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), host);
      host->items[entry.id] = item;
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(host->menu), item);
  }

  if (!load_library(host->library)) {
    log_line("tray", "no tray library found; Norv runs without a tray icon");
    return host;
  }
  // Inside the client's runtime folder, which start-up made the user's alone.
  if (Status made = make_private_folder(icon_folder); !made) log_line("tray", made.error());
  host->indicator =
      host->library.create(std::string(TRAY_ID).c_str(), "", CATEGORY_APPLICATION_STATUS);
  if (!host->indicator) return host;
  if (host->library.set_icon_theme_path) {
    host->library.set_icon_theme_path(host->indicator, icon_folder.c_str());
  }
  show_icon(host, false);
  if (host->library.set_title) {
    host->library.set_title(host->indicator, std::string(TRAY_TOOLTIP).c_str());
  }
  host->library.set_menu(host->indicator, GTK_MENU(host->menu));
  host->library.set_status(host->indicator, STATUS_ACTIVE);
  return host;
}

bool tray_entry_shown(const TrayHost* host) { return host && host->indicator; }

GtkWidget* tray_menu_item(const TrayHost* host, const std::string& id) {
  auto it = host->items.find(id);
  return it == host->items.end() ? nullptr : it->second;
}

void apply_tray_changes(TrayHost* host, const std::vector<TrayChange>& changes) {
  for (const auto& change : changes) {
    switch (change.kind) {
      case TrayChangeKind::screen_stop_text:
        set_text(tray_menu_item(host, "screen-stop"), change.text);
        break;
      case TrayChangeKind::screen_stop_enabled:
        if (auto* item = tray_menu_item(host, "screen-stop")) {
          gtk_widget_set_sensitive(item, change.flag);
        }
        break;
      case TrayChangeKind::icon_badge: show_icon(host, change.flag); break;
      case TrayChangeKind::needs_text: set_text(tray_menu_item(host, "needs"), change.text); break;
      case TrayChangeKind::agent_state_text:
        set_text(tray_menu_item(host, "agent-state"), change.text);
        break;
      case TrayChangeKind::title:
        // The text beside the icon, where the host shows one.
        if (host->indicator && host->library.set_label) {
          host->library.set_label(host->indicator, change.flag ? change.text.c_str() : "", "");
        }
        break;
      case TrayChangeKind::tooltip:
        // Hosts show the indicator's title as its tooltip.
        if (host->indicator && host->library.set_title) {
          host->library.set_title(host->indicator, change.text.c_str());
        }
        break;
    }
  }
}

void set_tray_screen_check(TrayHost* host, bool on) {
  GtkWidget* item = tray_menu_item(host, "screen");
  if (!item) return;
  // Setting the mark activates the item; that must not count as the user's click.
  g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(on_item_activate), host);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), on);
  g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(on_item_activate), host);
}

void set_tray_update_item(TrayHost* host, const UpdateItemLabel& label) {
  GtkWidget* item = tray_menu_item(host, "update");
  if (!item) return;
  set_text(item, label.text);
  gtk_widget_set_sensitive(item, label.enabled);
}

void post_tray_changes(TrayHost* host, std::vector<TrayChange> changes) {
  post_main([host, changes = std::move(changes)] { apply_tray_changes(host, changes); });
}

void post_tray_screen_check(TrayHost* host, bool on) {
  post_main([host, on] { set_tray_screen_check(host, on); });
}

void post_tray_update_item(TrayHost* host, UpdateItemLabel label) {
  post_main([host, label = std::move(label)] { set_tray_update_item(host, label); });
}

void refresh_tray_host(TrayHost* host, TrayCache& cache, const TrayShown& now) {
  refresh_tray_cache(cache, now, [host](std::vector<TrayChange> changes) {
    post_tray_changes(host, std::move(changes));
  });
}

}  // namespace norv
