// The `Call` state: the one recording slot and the uploads still running. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "call/recorder_channels.h"

namespace norv {

// A recording's stop flag: false when made, raised once and never lowered. The slot, the
// recorder thread and the upload task share one; the flag object names the recording.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct ActiveRecording {
  StopFlag stop;
  std::chrono::steady_clock::time_point started;  // the pill counts from here
};

// What the rest of the client lends a recording. Filled once at start-up, before any
// recording starts; an empty function is skipped (the recorder falls back to the real one).
struct CallHooks {
  // Creates, updates or hides (none) the call pill. Any thread; never waits.
  std::function<void(const std::optional<Json>& payload)> update_call_pill;
  // Recounts what the tray shows. Any thread.
  std::function<void()> refresh_tray;
  std::function<void(const std::string& title, const std::string& body)> show_notification;
  // The recorder thread's body; tests swap in a recorder without sound.
  std::function<void(StartSender, StopFlag, ChunkSender)> run_recorder;
};

struct Call {
  std::mutex mutex;
  std::optional<ActiveRecording> active;  // guarded by mutex
  std::atomic<unsigned> uploads{0};       // upload tasks that have not ended
  CallHooks hooks;                        // set once at start-up

  // When the running recording started, if one runs.
  std::optional<std::chrono::steady_clock::time_point> started() {
    std::lock_guard lock(mutex);
    if (!active) return std::nullopt;
    return active->started;
  }
};

}  // namespace norv
