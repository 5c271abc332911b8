// The chime action link: the web app asks for a short "begin" or "confirm" sound. The
// sound files it would play do not exist on Linux, so only the repeat gate is kept.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace norv {

enum class ChimeKind { begin, confirm };

// Drops a chime of the same kind as the last one let through when it comes less than
// 1.2 s after it. Thread-safe; the mutex is held only to compare and store.
class ChimeGate {
 public:
  static constexpr std::chrono::milliseconds REPEAT_GAP{1200};

  // True when this chime is let through; it then becomes the last one.
  bool let_through(ChimeKind kind, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<ChimeKind> last_kind_;
  std::chrono::steady_clock::time_point last_at_{};
};

// The process's chime: updates the process-wide gate and plays nothing, since the
// chime's sound files do not exist on this platform. Never blocks; any thread.
void play_chime(ChimeKind kind);

}  // namespace norv
