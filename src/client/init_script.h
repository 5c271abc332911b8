// The main window's init script: `window.__NORV_DESKTOP__`, built once per window. Pure.
#pragma once

#include <string>

#include "base/json.h"
#include "config/config.h"

namespace norv {

// `places` is the places list; `moving` is written only when the window shows the cloud.
std::string main_init_script(const Json& places, const Config& settings, bool is_cloud);

}  // namespace norv
