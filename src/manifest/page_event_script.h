// Events for the web app in the main window: a DOM CustomEvent on its `window`. Pure.
#pragma once

#include <string>

#include "base/json.h"

namespace norv {

// "window.dispatchEvent(new CustomEvent('{name}', { detail: {json} }))".
std::string page_event_script(const std::string& name, const Json& detail);

}  // namespace norv
