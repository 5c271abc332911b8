// What a tray refresh changes: the cache of the last applied values and the ordered list
// of changes a new set of values brings. The changes themselves are applied on the main
// thread by the tray glue; this part has no GTK in it.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norv {

// The three values a refresh shows (besides the check mark, which it sets every time).
struct TrayShown {
  size_t needs = 0;
  std::string summary;   // the lending summary for the agent-state item
  std::string activity;  // the call or screen pill text; empty: none
  bool operator==(const TrayShown&) const = default;
};

enum class TrayChangeKind {
  screen_stop_text,     // `text`
  screen_stop_enabled,  // `flag`
  icon_badge,           // `flag`: paint the badge
  needs_text,           // `text`
  agent_state_text,     // `text`
  title,                // `text`, or no title when `flag` is false
  tooltip,              // `text`
};

struct TrayChange {
  TrayChangeKind kind;
  std::string text;
  bool flag = false;
  bool operator==(const TrayChange&) const = default;
};

// The changes from `last` to `now`, in the order they are applied: only the items whose
// value differs (a call's tick changes one text, and redoing the icon costs far more);
// every item when nothing was applied yet; empty when they are equal.
std::vector<TrayChange> tray_changes(const std::optional<TrayShown>& last, const TrayShown& now);

// The running recording's text wins over the screen session's.
std::string tray_activity(const std::optional<std::string>& call_text,
                          const std::optional<std::string>& screen_text);

// Threads whose status is exactly "needs_you".
template <class Map>
size_t count_needs_you(const Map& thread_statuses) {
  size_t n = 0;
  for (const auto& [id, status] : thread_statuses) n += status == "needs_you";
  return n;
}

// The values last handed to the tray; none before the first refresh, which so applies
// everything. Its lock is taken with no other lock
// held and nothing else is locked while it is held.
struct TrayCache {
  std::mutex mutex;
  std::optional<TrayShown> applied;
};

// Compares `now` with the cache; when anything differs, stores `now` and calls
// `hand_over` with the changes while still holding the lock, so refreshes reach the tray
// in the order they changed the cache. `hand_over` must not wait (post a main-thread job).
// Returns whether anything was handed over.
bool refresh_tray_cache(TrayCache& cache, const TrayShown& now,
                        const std::function<void(std::vector<TrayChange>)>& hand_over);

}  // namespace norv
