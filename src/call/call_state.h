// The `Call` state: the one recording slot and the uploads still running. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace norv {

struct ActiveRecording {
  // Shared by the slot, the recorder and the upload; identifies the recording.
  std::shared_ptr<std::atomic<bool>> stop;
  std::chrono::steady_clock::time_point started;
};

struct Call {
  std::mutex mutex;
  std::optional<ActiveRecording> active;  // guarded by mutex
  std::atomic<unsigned> uploads{0};

  // When the running recording started, if one runs.
  std::optional<std::chrono::steady_clock::time_point> started() {
    std::lock_guard lock(mutex);
    if (!active) return std::nullopt;
    return active->started;
  }
};

}  // namespace norv
