// The main window: the service's web app from the current server. Main thread.
#pragma once

namespace norv {

// Raises the main window, or creates it on the current server (the connect window when
// there is none).
void open_main_window();

}  // namespace norv
