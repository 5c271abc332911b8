// Tests set up desktop.json whole: `config` replaces whatever the file holds, through the
// client's own edit cycle (its lock, its writer, the damaged file kept aside). The client
// itself only edits the file (edit_config), so no change made since a load is lost.
#pragma once

#include "config/config.h"

namespace norv::testing {

inline Status replace_config(const Config& config) {
  return edit_config([&config](Config& file) {
    file = config;
    return true;
  });
}

}  // namespace norv::testing
