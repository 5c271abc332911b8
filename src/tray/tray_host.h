// The tray entry on the desktop: a GtkMenu with the eleven entries, shown through the
// appindicator library loaded at run time (libayatana-appindicator3, else
// libappindicator3). Without the library or a tray host the menu still exists and every
// change still lands on it; the program never stops for a missing tray.
// Everything here runs on the main thread except the post_* calls, which any thread may make.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tray/tray_menu.h"
#include "tray/tray_refresh.h"

typedef struct _GtkWidget GtkWidget;

namespace norv {

// Built once, never freed (tasks may still post to it while the process ends).
struct TrayHost;

// Builds the menu from `entries`, writes the icon without the badge into `icon_folder`
// (created with mode 0700) and shows the tray entry with id "norv", tooltip "Norv".
// `on_click` gets the id of every clicked item, never for a check mark set by the program.
TrayHost* build_tray_host(const std::vector<TrayEntry>& entries,
                          std::function<void(const std::string& id)> on_click,
                          const std::filesystem::path& icon_folder);

// Application state: the tray entry with its menu items, and what the last refresh applied.
// Registered once after the tray is built; never destroyed.
struct TrayState {
  TrayHost* host = nullptr;
  TrayCache cache;
};

// Whether a tray library was found and the tray entry exists.
bool tray_entry_shown(const TrayHost* host);

// The menu item with this id (tests and checks); null when there is none.
GtkWidget* tray_menu_item(const TrayHost* host, const std::string& id);

// Applies a refresh's changes in order; a change that fails is skipped.
void apply_tray_changes(TrayHost* host, const std::vector<TrayChange>& changes);

// The screen item's check mark, without it counting as a click.
void set_tray_screen_check(TrayHost* host, bool on);

// The update item's text and enabled flag.
void set_tray_update_item(TrayHost* host, const UpdateItemLabel& label);

// The same three from any thread: each posts one main-thread job.
void post_tray_changes(TrayHost* host, std::vector<TrayChange> changes);
void post_tray_screen_check(TrayHost* host, bool on);
void post_tray_update_item(TrayHost* host, UpdateItemLabel label);

// The tray's share of a refresh, from any thread: compares with the cache and, when
// anything changed, posts the changes while holding the cache lock, so they reach the
// menu in the order they changed the cache.
void refresh_tray_host(TrayHost* host, TrayCache& cache, const TrayShown& now);

// A private folder for the tray's icon files: the user's runtime folder (else cache
// folder), then the application's identifier and "tray".
std::filesystem::path tray_icon_folder();

}  // namespace norv
