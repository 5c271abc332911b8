// The main window's pop-ups: the "recording" window for about:blank and the "sign-in"
// window for a sized http(s) request; everything else goes to the browser or nowhere.
// Main thread.
#pragma once

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

namespace norv {

// The new-window hook: a view related to `opener` for the page, or null to refuse.
// `main_origin` is the main window's origin (none when opaque).
WebKitWebView* handle_new_window(WebKitWebView* opener, const std::string& uri,
                                 const std::optional<std::string>& main_origin);

}  // namespace norv
