// The tray's menu: its eleven entries with their ids, starting texts and enabled flags,
// the texts that change later, and what a click on each id does. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

inline constexpr std::string_view TRAY_ID = "norv";
inline constexpr std::string_view TRAY_TOOLTIP = "Norv";

enum class TrayEntryKind { item, check_item, separator };

struct TrayEntry {
  std::string id;  // empty for separators
  TrayEntryKind kind = TrayEntryKind::item;
  std::string text;
  bool enabled = true;
  bool checked = false;  // check items only
  bool operator==(const TrayEntry&) const = default;
};

struct UpdateItemLabel {
  std::string text;
  bool enabled = false;
  bool operator==(const UpdateItemLabel&) const = default;
};

// "Norv {running}" disabled while nothing waits, "Restart to update to {pending}" enabled
// once an update does.
UpdateItemLabel update_item_label(const std::optional<std::string>& pending_version,
                                  std::string_view running_version);

// The menu top to bottom as it is built: `screen_on` is the agent file's screen switch,
// `update` the update item's label.
std::vector<TrayEntry> tray_menu_entries(bool screen_on, const UpdateItemLabel& update);

// "Nothing needs you", "1 thing needs you", "N things need you".
std::string needs_text(size_t count);

// The tray entry's title: none for 0, else the count.
std::optional<std::string> tray_title(size_t count);

// "Norv" for 0, else "Norv: " and the needs text.
std::string tray_tooltip(size_t count);

// The stop item: "Stop: " and the activity, or "No bot is using your computer" without one.
std::string screen_stop_text(std::string_view activity);

// What a click on a menu item does.
enum class TrayMenuAction {
  open_main,       // open, needs
  open_lend,       // lend
  open_connect,    // connect
  toggle_screen,   // screen
  stop_activity,   // screen-stop: the recording if one runs, else screen lending
  install_update,  // update
  quit,            // quit
  none,            // any other id
};
TrayMenuAction tray_menu_action(std::string_view id);

}  // namespace norv
