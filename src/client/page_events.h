// Events for the web app in the main window: a DOM CustomEvent on its `window`.
#pragma once

#include <string>

#include "base/json.h"

namespace norv {

// "window.dispatchEvent(new CustomEvent('{name}', { detail: {json} }))". Pure.
std::string page_event_script(const std::string& name, const Json& detail);

// Evaluates that script in the main window, if there is one; otherwise the event is lost.
// Any thread.
void dispatch_page_event(const std::string& name, const Json& detail);

}  // namespace norv
