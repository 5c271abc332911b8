// The `Screen` state: the last screen state the agent reported (JSON null at start,
// {"state":"idle"} after a stop). Any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "base/json.h"
#include "base/locked.h"

namespace norv {

// What the rest of the client lends screen lending. Filled once at start-up; an empty
// function is "not there".
struct ScreenHooks {
  // Opens, updates or hides (none) the screen pill. Any thread.
  std::function<void(const std::optional<Json>& payload)> update_pill;
  // Recounts what the tray shows. Any thread.
  std::function<void()> refresh_tray;
  // The event "agent-log" to the windows labelled "lend". Any thread.
  std::function<void(const Json& payload)> emit_agent_log;
};

struct Screen {
  Locked<Json> shown{nullptr};
  ScreenHooks hooks;  // set once at start-up

  Json get() const { return shown.get(); }
};

}  // namespace norv
