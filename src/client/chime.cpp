#include "client/chime.h"

#include "client/app.h"

namespace norv {

bool ChimeGate::let_through(ChimeKind kind, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (last_kind_ == kind && now - last_at_ < REPEAT_GAP) return false;
  last_kind_ = kind;
  last_at_ = now;
  return true;
}

void play_chime(ChimeKind kind) {
  // Nothing plays: the chime's sound files do not exist on this platform. The gate still
  // records each chime it lets through, but its answer changes nothing here.
  (void)app().chime.let_through(kind, std::chrono::steady_clock::now());
}

}  // namespace norv
