/*
 * Decides what the tray must redo. all_items turns a TrayShown into seven changes in a fixed
 * order, and tray_changes compares two such lists position by position. refresh_tray_cache runs
 * that comparison under the cache lock and records the new values before handing the changes on.
 */
#include "tray/tray_refresh.h"

#include "tray/tray_menu.h"

namespace norv {

namespace {

// Every item as `shown` sets it, in the order they are applied.
std::vector<TrayChange> all_items(const TrayShown& shown) {
  // One flag drives both the stop item's enabled state and the badge.
  bool active = !shown.activity.empty();
  auto title = tray_title(shown.needs);
  return {
      {TrayChangeKind::screen_stop_text, screen_stop_text(shown.activity), false},
      {TrayChangeKind::screen_stop_enabled, "", active},
      {TrayChangeKind::icon_badge, "", active},
      {TrayChangeKind::needs_text, needs_text(shown.needs), false},
      {TrayChangeKind::agent_state_text, shown.summary, false},
      {TrayChangeKind::title, title.value_or(""), title.has_value()},
      {TrayChangeKind::tooltip, tray_tooltip(shown.needs), false},
  };
}

}  // namespace

std::vector<TrayChange> tray_changes(const std::optional<TrayShown>& last, const TrayShown& now) {
  // An empty cache never equals a value, so the first refresh falls through and applies every
  // item.
  if (last == now) return {};
  std::vector<TrayChange> items = all_items(now);
  if (!last) return items;
  std::vector<TrayChange> before = all_items(*last);
  std::vector<TrayChange> changed;
  // Both lists have the same kinds at the same positions; e.g. needs 0 → 1 changes only
  // needs_text, title and tooltip, leaving the icon alone.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] != before[i]) changed.push_back(std::move(items[i]));
  }
  return changed;
}

std::string tray_activity(const std::optional<std::string>& call_text,
                          const std::optional<std::string>& screen_text) {
  // A recording's text takes precedence; with neither, the activity is empty.
  if (call_text) return *call_text;
  if (screen_text) return *screen_text;
  return "";
}

bool refresh_tray_cache(TrayCache& cache, const TrayShown& now,
                        const std::function<void(std::vector<TrayChange>)>& hand_over) {
  std::lock_guard lock(cache.mutex);
  auto changes = tray_changes(cache.applied, now);
  if (changes.empty()) return false;
  // Stored before the hand-over so the next refresh compares against these values.
  cache.applied = now;
  hand_over(std::move(changes));
  return true;
}

}  // namespace norv
