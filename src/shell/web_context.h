// The one WebKit context of all windows: site data kept in the application's data folder
// (users stay signed in), and our local pages served on their own scheme. Main thread.
#pragma once

#include <webkit2/webkit2.h>

namespace norv {

// The variables WebKit reads for the client's web views, set for the client alone: the
// programs it starts do not get them. First thing in main, before any thread starts.
void set_web_view_environment();

WebKitWebContext* shell_web_context();
// Per-view settings shared by every window, and the block of loopback ports
// (shell/loopback_block.h). Given every view once, before its own policy handlers.
void configure_view_settings(WebKitWebView* view);

}  // namespace norv
