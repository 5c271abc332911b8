/*
 * Supplies the menu's fixed entries, the texts that change with counts, versions and activity, and
 * the mapping from a clicked id back to an action. The starting entries use needs_text and
 * screen_stop_text, the same functions later refreshes call. So the first menu equals what a
 * refresh with zero needs and no activity would set. All functions are pure.
 */
#include "tray/tray_menu.h"

#include "manifest/identity.h"

namespace norv {

std::vector<TrayEntry> tray_menu_entries(bool screen_on, const UpdateItemLabel& update) {
  using K = TrayEntryKind;
  const std::string device = DEVICE_WORD;
  // Order is the menu top to bottom; agent-state and screen-stop start disabled, and separators
  // have empty ids, which tray_menu_action maps to none.
  return {
      {"open", K::item, "Open Norv", true, false},
      {"needs", K::item, needs_text(0), true, false},
      {"", K::separator, "", true, false},
      {"lend", K::item, "Lend this computer\u2026", true, false},
      {"agent-state", K::item, "Not lent", false, false},
      {"screen", K::check_item, "Lend this " + device + "'s screen", true, screen_on},
      {"screen-stop", K::item, screen_stop_text(""), false, false},
      {"connect", K::item, "Server and sign-in\u2026", true, false},
      {"", K::separator, "", true, false},
      {"update", K::item, update.text, update.enabled, false},
      {"quit", K::item, "Quit Norv", true, false},
  };
}

UpdateItemLabel update_item_label(const std::optional<std::string>& pending_version,
                                  std::string_view running_version) {
  // A pending version makes the item clickable; without one the item only shows the running
  // version and stays disabled.
  if (pending_version) return {"Restart to update to " + *pending_version, true};
  return {"Norv " + std::string(running_version), false};
}

std::string needs_text(size_t count) {
  if (count == 0) return "Nothing needs you";
  if (count == 1) return "1 thing needs you";
  return std::to_string(count) + " things need you";
}

std::optional<std::string> tray_title(size_t count) {
  // Zero yields none, which the refresh turns into an empty label beside the icon.
  if (count == 0) return std::nullopt;
  return std::to_string(count);
}

std::string tray_tooltip(size_t count) {
  if (count == 0) return std::string(TRAY_TOOLTIP);
  return std::string(TRAY_TOOLTIP) + ": " + needs_text(count);
}

std::string screen_stop_text(std::string_view activity) {
  // An empty activity means nothing runs, so the item reads as a status line instead of a stop
  // command.
  if (activity.empty()) return std::string("No bot is using your ") + DEVICE_WORD;
  return "Stop: " + std::string(activity);
}

TrayMenuAction tray_menu_action(std::string_view id) {
  // "needs" has no window of its own; it opens the main one like "open".
  if (id == "open" || id == "needs") return TrayMenuAction::open_main;
  if (id == "lend") return TrayMenuAction::open_lend;
  if (id == "connect") return TrayMenuAction::open_connect;
  if (id == "screen") return TrayMenuAction::toggle_screen;
  if (id == "screen-stop") return TrayMenuAction::stop_activity;
  if (id == "update") return TrayMenuAction::install_update;
  if (id == "quit") return TrayMenuAction::quit;
  return TrayMenuAction::none;
}

}  // namespace norv
