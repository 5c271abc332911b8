#include "tray/tray_refresh.h"

#include "tray/tray_menu.h"

namespace norv {

std::vector<TrayChange> tray_changes(const TrayShown& last, const TrayShown& now) {
  if (last == now) return {};
  bool active = !now.activity.empty();
  auto title = tray_title(now.needs);
  return {
      {TrayChangeKind::screen_stop_text, screen_stop_text(now.activity), false},
      {TrayChangeKind::screen_stop_enabled, "", active},
      {TrayChangeKind::icon_badge, "", active},
      {TrayChangeKind::needs_text, needs_text(now.needs), false},
      {TrayChangeKind::agent_state_text, now.summary, false},
      {TrayChangeKind::title, title.value_or(""), title.has_value()},
      {TrayChangeKind::tooltip, tray_tooltip(now.needs), false},
  };
}

std::string tray_activity(const std::optional<std::string>& call_text,
                          const std::optional<std::string>& screen_text) {
  if (call_text) return *call_text;
  if (screen_text) return *screen_text;
  return "";
}

bool refresh_tray_cache(TrayCache& cache, const TrayShown& now,
                        const std::function<void(std::vector<TrayChange>)>& hand_over) {
  std::lock_guard lock(cache.mutex);
  auto changes = tray_changes(cache.applied, now);
  if (changes.empty()) return false;
  cache.applied = now;
  hand_over(std::move(changes));
  return true;
}

}  // namespace norv
