// Gives a window the built-in default icon. Main thread.
#pragma once

#include <gtk/gtk.h>

namespace norv {

void set_window_icon(GtkWindow* window);

}  // namespace norv
