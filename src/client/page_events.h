// Events for the web app in the main window (see manifest/page_event_script.h).
#pragma once

#include <string>

#include "base/json.h"

namespace norv {

// Evaluates the event's script in the main window, if there is one; otherwise the event is lost.
// Any thread.
void dispatch_page_event(const std::string& name, const Json& detail);

}  // namespace norv
