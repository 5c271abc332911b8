// The `Screen` state: the last screen state the agent reported (JSON null at start,
// {"state":"idle"} after a stop). Any thread.
#pragma once

#include <mutex>

#include "base/json.h"

namespace norv {

struct Screen {
  mutable std::mutex mutex;
  Json shown = nullptr;  // guarded by mutex

  Json get() const {
    std::lock_guard lock(mutex);
    return shown;
  }
};

}  // namespace norv
